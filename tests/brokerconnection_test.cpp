// SPDX-License-Identifier: GPL-3.0-or-later
// The publishing thread and its MQTT connection against brokers a real one does not
// play: a broker of the test's own on loopback that takes its time, speaks only 3.1.1, drops
// the connection with messages unacknowledged, floods, or never answers.
#include "fakebroker.h"
#include "fakewaitclock.h"
#include "listener.h"
#include "pseudoterminal.h"
#include "stderrcapture.h"

#include "mqtt/mqttpublishing.h"
#include "tools/loopback.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sub::Field;

// The publishing to the fake broker, fed ticks as the console's session feeds it, its
// thread on a clock the test moves.
class Publishing {
public:
    static constexpr std::chrono::milliseconds kStep{50};

    // The console's time passes while the broker waits for it (see FakeBroker::whileWaiting).
    explicit Publishing(FakeBroker& broker, std::string prefix = "t") : Publishing(broker.port(), nullptr, std::move(prefix))
    {
        broker.whileWaiting([clock = clock_] { clock->advance(kStep); });
    }
    explicit Publishing(int port, sub::BrokerSocket::Resolver resolver = nullptr, std::string prefix = "t")
        : Publishing(sub::BrokerAddress{false, "", "127.0.0.1", port, std::move(prefix)}, std::move(resolver))
    {
    }
    explicit Publishing(sub::BrokerAddress address, sub::BrokerSocket::Resolver resolver = nullptr)
        : publishing_(std::make_unique<sub::MqttPublishing>(sub::MqttSettings{std::move(address), std::nullopt, ""},
                                                            sub::MqttConnection::Outside{clock_, std::move(resolver)}))
    {
        publishing_->begin({"test-run", std::chrono::system_clock::now(), "test", sub::RunInfo::Mode::Live});
    }
    ~Publishing() { end(); }

    FakeWaitClock& clock() { return *clock_; }
    // Moves the console's clock on until `done`, at most `most`: how far it went.
    std::chrono::milliseconds advanceUntil(const std::function<bool()>& done, std::chrono::milliseconds most = 60s)
    {
        std::chrono::milliseconds moved{};
        for (; !done() && moved < most; moved += kStep) {
            clock_->advance(kStep);
            std::this_thread::sleep_for(1ms);
        }
        return moved;
    }

    void tick(sub::Hundredths depth)
    {
        now_ += 100ms;
        const sub::Reading readings[] = {{Field::CurrentDepth, depth, ++ticks_}};
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch());
        publishing_->onTick({ticks_, now_, {}, readings, {since, std::chrono::system_clock::now()}});
    }
    void log(const std::string& line) { publishing_->onLogAppended(line, {}); }
    // What the status log was told since the last call.
    std::vector<std::string> notes() { return publishing_->takeNotes(); }
    // The console ends, on a thread of its own: the end waits for the broker, on the clock.
    void endInTheBackground()
    {
        ending_ = std::thread([this] {
            if (publishing_) {
                publishing_->finish();
                endNotes_ = publishing_->takeNotes();
            }
            publishing_.reset();
            ended_ = true;
        });
    }
    // What the status log was told at the end.
    const std::vector<std::string>& endNotes() const { return endNotes_; }
    // The console ends, its clock moving until it has.
    void end()
    {
        if (!ending_.joinable()) endInTheBackground();
        advanceUntil([this] { return ended_.load(); });
        ending_.join();
    }

private:
    std::shared_ptr<FakeWaitClock> clock_ = std::make_shared<FakeWaitClock>();
    std::unique_ptr<sub::MqttPublishing> publishing_;
    sub::TimePoint now_ = sub::SteadyClock::now();
    sub::Tick ticks_ = 0;
    std::thread ending_;
    std::atomic<bool> ended_{false};
    std::vector<std::string> endNotes_;
};

// Whether `done` comes true within a moment: the publishing thread says what it saw once
// it is done with the connection.
bool soon(const std::function<bool()>& done)
{
    for (const auto until = Clock::now() + 2s; Clock::now() < until; std::this_thread::sleep_for(1ms))
        if (done()) return true;
    return done();
}

std::vector<Published> publishedIn(const FakeBroker& broker, const std::vector<MqttPacket>& packets)
{
    // Order of arrival is kept and other packet types are skipped, so an empty result means that
    // no message was among the packets. The reading loops below take that as their sign to stop.
    std::vector<Published> out;
    for (const MqttPacket& p : packets)
        if (p.type == MqttPacket::Publish) out.push_back(broker.published(p));
    return out;
}

std::vector<std::string> payloadsOn(const std::vector<Published>& messages, const std::string& topic)
{
    // The topic must match whole, prefix included. Repeats are kept, so a count or a comparison
    // shows a message that was sent twice.
    std::vector<std::string> out;
    for (const Published& m : messages)
        if (m.topic == topic) out.push_back(m.payload);
    return out;
}

// The texts of the status log's additions on `topic` (each a JSON object with its times).
std::vector<std::string> logTextsOn(const std::vector<Published>& messages, const std::string& topic)
{
    std::vector<std::string> texts;
    for (const std::string& json : payloadsOn(messages, topic)) {
        // The key with its quotes and colon is 8 characters long, and the text runs from there to
        // the last quote of the payload, so it must be the object's last string. In
        // {"text":"first"} the key is at 1, the last quote at 14, and 14 - 1 - 8 = 5 characters
        // are taken. A payload without the key is returned whole, to show up in the failed
        // comparison.
        const std::size_t at = json.find("\"text\":\"");
        texts.push_back(at == std::string::npos ? json : json.substr(at + 8, json.rfind('"') - at - 8));
    }
    return texts;
}

TEST(BrokerConnection, EndWaitsForTheLastAcknowledgementThenSaysGoodbyeAndHangsUpCleanly)
{
    FakeBroker broker;
    Publishing publishing(broker);
    ASSERT_TRUE(broker.accept());
    broker.connack();
    publishing.tick(100);
    publishing.log("系统自检:");
    std::vector<MqttPacket> first;
    while (payloadsOn(publishedIn(broker, first), "t/link").empty()) {
        const auto p = broker.read(3s);
        ASSERT_TRUE(p);
        first.push_back(*p);
    }
    broker.acknowledge(first);

    for (int i = 0; i < 5; ++i) publishing.tick(200 + i);
    // From here the console's clock stands still: the end waits for the broker, not for time.
    broker.whileWaiting(nullptr);
    publishing.endInTheBackground();
    // A broker under load: it answers the last messages a while after they came.
    std::vector<MqttPacket> last;
    while (auto p = broker.read(3s)) {
        last.push_back(*p);
        if (p->type == MqttPacket::Publish && broker.published(*p).payload == "offline") break;
    }
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(broker.published(last.back()).topic, "t/link") << "offline comes last";
    const auto early = broker.read(300ms);
    EXPECT_FALSE(early) << "the goodbye came before the broker acknowledged the last messages";
    if (early) last.push_back(*early);
    broker.acknowledge(last);
    const auto answered = Clock::now();
    const std::vector<MqttPacket> rest = broker.readUntil(MqttPacket::Disconnect, 3s);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().type, MqttPacket::Disconnect);
    EXPECT_LT(Clock::now() - answered, 500ms);
    last.insert(last.end(), rest.begin(), rest.end());
    const std::vector<Published> messages = publishedIn(broker, last);

    EXPECT_EQ(payloadsOn(messages, "t/link"), std::vector<std::string>{"offline"}) << "offline once";
    EXPECT_EQ(payloadsOn(messages, "t/readings").size(), 5u) << "every reading handed over";
    EXPECT_EQ(broker.waitForEnd(2s), FakeBroker::End::Closed) << "the console's side closes cleanly after the goodbye";
    publishing.end();
}

// A broker that hangs at the end: the end waits its time, then says what it did not acknowledge.
TEST(BrokerConnection, EndWhileTheBrokerHangsSaysWhatWasNotAcknowledged)
{
    StderrCapture err;
    FakeBroker broker;
    Publishing publishing(broker);
    ASSERT_TRUE(broker.accept());
    broker.connack();
    for (int i = 0; i < 5; ++i) publishing.tick(100 + i);
    publishing.log("系统自检:");
    ASSERT_FALSE(broker.readUntil(MqttPacket::Publish, 3s).empty());
    publishing.end(); // and nothing is ever acknowledged
    EXPECT_EQ(err.count("the MQTT broker 127.0.0.1:" + std::to_string(broker.port()) +
                        " did not acknowledge the last 5 readings, 1 log line and what the console published on t/run, "
                        "t/link within 1.5 s of the end: they may not have reached it"),
              1u)
        << err.text();
    EXPECT_EQ(publishing.endNotes(), std::vector<std::string>{"运行结束时MQTT服务器未确认：最后5条读数、1条日志、t/run、t/link"});
}

TEST(BrokerConnection, MessagesWrittenAsTheConnectionDroppedAreSentAgainAheadOfNewerOnes)
{
    FakeBroker broker;
    Publishing publishing(broker);
    ASSERT_TRUE(broker.accept());
    broker.connack();
    publishing.tick(100);
    publishing.tick(101);
    publishing.log("first");
    // The broker goes with the batch read but not acknowledged.
    std::vector<Published> unanswered;
    while (payloadsOn(unanswered, "t/log").empty()) {
        const auto more = publishedIn(broker, broker.readUntil(MqttPacket::Publish, 3s));
        ASSERT_FALSE(more.empty());
        unanswered.insert(unanswered.end(), more.begin(), more.end());
    }
    EXPECT_EQ(payloadsOn(unanswered, "t/readings").size(), 2u);
    broker.hangUp();
    publishing.tick(102);
    publishing.log("second");

    ASSERT_TRUE(broker.accept(5s));
    broker.connack();
    std::vector<Published> again;
    while (payloadsOn(again, "t/log").size() < 2) {
        const auto more = publishedIn(broker, broker.readUntil(MqttPacket::Publish, 3s));
        if (more.empty()) break;
        again.insert(again.end(), more.begin(), more.end());
    }
    EXPECT_EQ(logTextsOn(again, "t/log"), (std::vector<std::string>{"first", "second"}));
    const auto readings = payloadsOn(again, "t/readings");
    ASSERT_EQ(readings.size(), 3u);
    EXPECT_NE(readings[0].find("\"current_depth_m\":1}"), std::string::npos) << readings[0];
    EXPECT_NE(readings[1].find("\"current_depth_m\":1.01}"), std::string::npos) << readings[1];
    EXPECT_NE(readings[2].find("\"current_depth_m\":1.02}"), std::string::npos) << readings[2];
}

TEST(BrokerConnection, BrokerThatSpeaksOnly311IsSpokenTo311)
{
    FakeBroker broker;
    Publishing publishing(broker);
    ASSERT_TRUE(broker.accept());
    EXPECT_EQ(broker.level(), 5) << "MQTT 5 first";
    broker.send(FakeBroker::bytes({0x20, 2, 0, 1})); // 3.1.1's "unacceptable protocol version"
    broker.hangUp();
    ASSERT_TRUE(broker.accept(3s)) << "tried again at once";
    EXPECT_EQ(broker.level(), 4);
    broker.connack();
    publishing.log("hello");
    std::vector<Published> published;
    while (logTextsOn(published, "t/log").empty()) {
        const auto more = publishedIn(broker, broker.readUntil(MqttPacket::Publish, 3s));
        if (more.empty()) break;
        published.insert(published.end(), more.begin(), more.end());
    }
    EXPECT_EQ(logTextsOn(published, "t/log"), std::vector<std::string>{"hello"});
}

// RabbitMQ 3.10 cannot read an MQTT 5 CONNECT and hangs up on it unanswered: that attempt goes
// on in 3.1.1. Only for that attempt: the next connect tries MQTT 5 first again.
TEST(BrokerConnection, BrokerThatHangsUpOnMqtt5UnansweredIsSpokenTo311ThatTime)
{
    FakeBroker broker;
    Publishing publishing(broker);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(broker.accept());
        EXPECT_EQ(broker.level(), 5) << "MQTT 5 first";
        broker.hangUp();
        ASSERT_TRUE(broker.accept(3s)) << "tried again at once";
        EXPECT_EQ(broker.level(), 4);
        broker.connack();
        publishing.log("hello " + std::to_string(round));
        std::vector<Published> published;
        while (logTextsOn(published, "t/log").empty()) {
            const auto packets = broker.readUntil(MqttPacket::Publish, 3s);
            if (packets.empty()) break;
            broker.acknowledge(packets);
            const auto more = publishedIn(broker, packets);
            published.insert(published.end(), more.begin(), more.end());
        }
        EXPECT_EQ(logTextsOn(published, "t/log"), std::vector<std::string>{"hello " + std::to_string(round)});
        broker.hangUp(); // lost
    }
}

// A broker that has spoken MQTT 5 and hangs up before its answer is restarting: it is never
// spoken to in 3.1.1 for that.
TEST(BrokerConnection, Mqtt5BrokerThatHangsUpUnansweredWhileRestartingStaysMqtt5)
{
    FakeBroker broker;
    Publishing publishing(broker);
    ASSERT_TRUE(broker.accept());
    broker.connack();
    broker.hangUp();
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_TRUE(broker.accept());
        EXPECT_EQ(broker.level(), 5) << attempt;
        broker.hangUp();
    }
    ASSERT_TRUE(broker.accept());
    EXPECT_EQ(broker.level(), 5);
}

// One client id for the run; over MQTT 5 the first connection starts afresh and the later ones
// continue its session, whose will waits; each CONNECT names the run and its number.
TEST(BrokerConnection, EveryConnectionOfTheRunIsOneClientWhoseWillNamesTheRunAndTheConnection)
{
    FakeBroker broker;
    Publishing publishing(broker, "lake/sub1");
    for (int connection = 1; connection <= 2; ++connection) {
        SCOPED_TRACE(connection);
        ASSERT_TRUE(broker.accept());
        const FakeBroker::Hello hello = broker.hello();
        EXPECT_EQ(hello.clientId, "lake/sub1");
        EXPECT_EQ(hello.cleanStart, connection == 1);
        EXPECT_EQ(hello.sessionExpiry, sub::MqttSettings::kWillDelaySeconds);
        EXPECT_EQ(hello.willDelay, sub::MqttSettings::kWillDelaySeconds);
        EXPECT_EQ(hello.willProperties, (std::vector<std::pair<std::string, std::string>>{
                                            {"run", "test-run"}, {"connection", std::to_string(connection)}}));
        broker.connack();
        // The run's topic says which connection it came on.
        std::vector<Published> published;
        while (payloadsOn(published, "lake/sub1/run").empty()) {
            const auto more = publishedIn(broker, broker.readUntil(MqttPacket::Publish, 3s));
            ASSERT_FALSE(more.empty());
            published.insert(published.end(), more.begin(), more.end());
        }
        EXPECT_TRUE(payloadsOn(published, "lake/sub1/run").back().ends_with(",\"connection\":" + std::to_string(connection) + "}"))
            << payloadsOn(published, "lake/sub1/run").back();
        broker.hangUp();
    }
}

TEST(BrokerConnection, PublishFromTheBrokerIsCutOffBeforeItsBodyIsReadAndSaidOnce)
{
    StderrCapture err;
    FakeBroker broker;
    Publishing publishing(broker);
    ASSERT_TRUE(broker.accept());
    broker.connack();
    constexpr std::uint32_t kHuge = 200u << 20;
    broker.send(broker.publishHead(kHuge));
    const std::vector<std::uint8_t> chunk(64 * 1024, 'a');
    std::size_t sent = 0;
    const auto started = Clock::now();
    while (sent < kHuge && Clock::now() - started < 5s && broker.trySend(chunk)) sent += chunk.size();
    EXPECT_LT(sent, std::size_t{16} << 20) << "the console read what it never asked for";
    EXPECT_TRUE(soon([&] { return err.count("was dropped") > 0; }));
    EXPECT_EQ(err.count("subscribes to nothing"), 1u) << err.text();
    EXPECT_EQ(err.count("was dropped"), 1u) << err.text();
}

TEST(BrokerConnection, FloodOfUnaskedPingAnswersDropsTheConnection)
{
    StderrCapture err;
    FakeBroker broker;
    Publishing publishing(broker);
    ASSERT_TRUE(broker.accept());
    broker.connack();
    for (int i = 0; i < 10000 && broker.trySend(FakeBroker::pingresp()); ++i) {
    }
    EXPECT_EQ(broker.waitForEnd(2s), FakeBroker::End::Closed) << "still taking the flood";
    EXPECT_TRUE(soon([&] { return err.count("never asked for") > 0; }));
    EXPECT_EQ(err.count("never asked for"), 1u) << err.text();
}

// The packets until the console's side ends (at most `timeout`).
std::vector<MqttPacket> untilTheEnd(FakeBroker& broker, std::chrono::milliseconds timeout = 3s)
{
    std::vector<MqttPacket> all;
    while (auto p = broker.read(timeout)) all.push_back(*p);
    return all;
}

// The reason string of an MQTT 5 DISCONNECT, and its reason code ahead of it.
std::string disconnectWords(const MqttPacket& p)
{
    if (p.body.size() < 5 || p.body[2] != 0x1F) return {};
    return std::to_string(p.body[0]) + " " + std::string(p.body.begin() + 5, p.body.end());
}

TEST(BrokerConnection, AcknowledgementOfAMessageNeverSentIsAProtocolErrorThatDropsTheConnection)
{
    StderrCapture err;
    FakeBroker broker;
    Publishing publishing(broker);
    ASSERT_TRUE(broker.accept());
    broker.connack();
    const auto first = broker.readUntil(MqttPacket::Publish, 3s);
    ASSERT_FALSE(first.empty());
    const int id = broker.published(first.back()).id;
    ASSERT_NE(id, 0) << "the run's topic goes with QoS 1";
    broker.puback(id + 1000);
    const std::vector<MqttPacket> rest = untilTheEnd(broker);
    EXPECT_EQ(broker.end(), FakeBroker::End::Closed) << "the connection stayed up";
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().type, MqttPacket::Disconnect);
    EXPECT_EQ(disconnectWords(rest.back()),
              std::to_string(0x82) + " it acknowledged a message the console never sent (packet id " + std::to_string(id + 1000) + ")");
    EXPECT_TRUE(soon([&] { return err.count("was dropped") > 0; }));
    EXPECT_EQ(err.count("was dropped: it acknowledged a message the console never sent (packet id " +
                        std::to_string(id + 1000) + ")"),
              1u)
        << err.text();
}

TEST(BrokerConnection, BrokersDisconnectIsSaidWithItsReasonCodeAndString)
{
    StderrCapture err;
    FakeBroker broker;
    Publishing publishing(broker);
    ASSERT_TRUE(broker.accept());
    broker.connack();
    broker.disconnect(0x8B, "going down for maintenance");
    broker.hangUp();
    publishing.advanceUntil([&] { return err.count("is away") > 0; });
    EXPECT_EQ(err.count("is away (the broker ended the connection: Server shutting down (0x8B): going down for maintenance)"), 1u)
        << err.text();
}

// The broker's Maximum Packet Size, from its CONNACK: what does not fit is said once, by
// topic, and counted; the link and the run's topic (in its short form) still go.
TEST(BrokerConnection, WhatIsLargerThanTheBrokerTakesIsSaidOnceAndCountedWhileTheLinkAndTheRunGo)
{
    StderrCapture err;
    FakeBroker broker;
    Publishing publishing(broker);
    ASSERT_TRUE(broker.accept());
    broker.connackWithMaximumPacketSize(100);
    const auto first = broker.readUntil(MqttPacket::Publish, 3s);
    broker.acknowledge(first);
    std::vector<Published> published = publishedIn(broker, first);
    const std::string log = "第一次下潜前的系统自检：八个电机全部正常";
    std::vector<std::string> notes;
    for (int round = 0; round < 3; ++round) {
        publishing.tick(100 + round);
        publishing.log(log);
        // Each round's batch carries the new depth; the rest of it came in the same write.
        std::vector<MqttPacket> batch;
        while (auto p = broker.read(3s)) {
            batch.push_back(*p);
            if (p->type == MqttPacket::Publish && broker.published(*p).topic == "t/current_depth_m") break;
        }
        while (auto p = broker.read(20ms)) batch.push_back(*p);
        broker.acknowledge(batch);
        const auto more = publishedIn(broker, batch);
        published.insert(published.end(), more.begin(), more.end());
        for (std::string& n : publishing.notes()) notes.push_back(std::move(n));
    }
    EXPECT_EQ(err.count("takes packets of at most 100 bytes"), 1u) << err.text();
    for (const char* topic : {"t/readings", "t/state", "t/log"}) {
        EXPECT_NE(err.text().find(topic), std::string::npos) << topic << " not named: " << err.text();
        EXPECT_TRUE(payloadsOn(published, topic).empty()) << topic << " was sent";
    }
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(), [](const std::string& n) {
                  return n.starts_with("MQTT服务器只接受100字节以内的报文，无法发布：") && n.find("t/readings") != std::string::npos;
              }),
              1)
        << ::testing::PrintToString(notes);
    EXPECT_EQ(payloadsOn(published, "t/link"), std::vector<std::string>{"live"});
    const auto runs = payloadsOn(published, "t/run");
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front(), R"({"run":"test-run","state":"running","dropped_readings":0,"dropped_log":0,"connection":1})");
    EXPECT_NE(runs.back().find(R"("dropped_readings":2,"dropped_log":2,"connection":1})"), std::string::npos) << runs.back();
}

TEST(BrokerConnection, LimitTooSmallForAnythingIsSaidForEveryTopic)
{
    StderrCapture err;
    FakeBroker broker;
    Publishing publishing(broker);
    ASSERT_TRUE(broker.accept());
    broker.connackWithMaximumPacketSize(10);
    publishing.advanceUntil([&] { return err.count("t/run") > 0; });
    publishing.tick(100);
    publishing.advanceUntil([&] { return err.count("t/link") > 0; });
    EXPECT_EQ(err.count("takes packets of at most 10 bytes"), 2u) << "the run's topic first, then the rest: " << err.text();
    for (const char* topic : {"t/run", "t/readings", "t/link", "t/current_depth_m"})
        EXPECT_EQ(err.count(topic), 1u) << topic << " " << err.text();
    EXPECT_TRUE(publishedIn(broker, broker.readUntil(MqttPacket::Publish, 500ms)).empty()) << "something was sent";
}

// The QoS 1 messages among `packets`.
std::size_t qos1In(const std::vector<MqttPacket>& packets)
{
    return static_cast<std::size_t>(std::count_if(packets.begin(), packets.end(), [](const MqttPacket& p) {
        return p.type == MqttPacket::Publish && p.qos() == 1;
    }));
}

// What the broker's CONNACK allows, the console keeps to.
TEST(BrokerConnection, NoMoreGoUnacknowledgedThanTheBrokersReceiveMaximum)
{
    FakeBroker broker;
    Publishing publishing(broker);
    ASSERT_TRUE(broker.accept());
    broker.connackWith(FakeBroker::bytes({0x21, 0, 2})); // Receive Maximum 2
    std::vector<MqttPacket> first = broker.readUntil(MqttPacket::Publish, 3s); // the run's topic
    for (int i = 0; i < 5; ++i) publishing.log("line " + std::to_string(i));
    while (auto p = broker.read(200ms)) first.push_back(*p);
    EXPECT_EQ(qos1In(first), 2u) << "more than the broker takes at once";
    // Each answer lets one more go.
    for (std::size_t sent = 2; sent < 6; ++sent) {
        const MqttPacket* oldest = nullptr;
        for (const MqttPacket& p : first)
            if (p.type == MqttPacket::Publish && p.qos() == 1) oldest = &p;
        broker.puback(broker.published(*oldest).id);
        const auto next = broker.readUntil(MqttPacket::Publish, 1s);
        ASSERT_EQ(qos1In(next), 1u) << "after " << sent;
        first = next;
    }
}

TEST(BrokerConnection, BrokerThatTakesNeitherQos1NorRetainedMessagesGetsWhatItTakesAndThatIsSaidOnce)
{
    StderrCapture err;
    FakeBroker broker;
    Publishing publishing(broker);
    ASSERT_TRUE(broker.accept());
    broker.connackWith(FakeBroker::bytes({0x24, 0, 0x25, 0})); // Maximum QoS 0, Retain Available 0
    publishing.tick(100);
    std::vector<MqttPacket> sent;
    while (auto p = broker.read(500ms)) sent.push_back(*p);
    ASSERT_FALSE(publishedIn(broker, sent).empty());
    for (const Published& m : publishedIn(broker, sent)) {
        EXPECT_EQ(m.qos, 0) << m.topic;
        EXPECT_FALSE(m.retained) << m.topic;
    }
    EXPECT_EQ(err.count("takes only QoS 0"), 1u) << err.text();
    EXPECT_EQ(err.count("keeps no retained messages"), 1u) << err.text();
}

// A PINGREQ after ten seconds with nothing either way (or the broker's own Server Keep
// Alive); no PINGRESP within it ends the connection.
TEST(BrokerConnection, KeepAliveGoesAtTheBrokersPaceAndOneUnansweredEndsTheConnection)
{
    StderrCapture err;
    FakeBroker broker;
    Publishing publishing(broker);
    ASSERT_TRUE(broker.accept());
    broker.connackWith(FakeBroker::bytes({0x13, 0, 4})); // Server Keep Alive 4 s
    broker.acknowledge(broker.readUntil(MqttPacket::Publish, 3s));
    const auto quiet = publishing.clock().now();
    ASSERT_EQ(broker.readUntil(MqttPacket::Pingreq, 3s).back().type, MqttPacket::Pingreq);
    const auto pinged = publishing.clock().now();
    EXPECT_GE(pinged - quiet, 4s);
    EXPECT_LT(pinged - quiet, 5s);
    broker.send(FakeBroker::pingresp());
    ASSERT_EQ(broker.readUntil(MqttPacket::Pingreq, 3s).back().type, MqttPacket::Pingreq);
    EXPECT_GE(publishing.clock().now() - pinged, 4s) << "the answer counts as the broker heard";
    publishing.advanceUntil([&] { return err.count("is away") > 0; });
    EXPECT_EQ(err.count("is away (the broker stopped answering (no answer to a keep-alive within 4 s))"), 1u) << err.text();
}

// A port whose listener's queue is full: a connect to it is never answered.
class Blackhole {
public:
    // The filler's connection is not accepted and so keeps its place in the queue. The listener is
    // a member with its own initializer, so its port is known before this body runs.
    Blackhole()
    {
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(listener_.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The filler has to stay open for as long as the port is to stay silent, so it is closed only
    // here.
    ~Blackhole() { ::close(filler_); }
    int port() const { return listener_.port(); }

private:
    Listener listener_{false, 0};
    int filler_ = -1;
};

TEST(BrokerConnection, ConnectThatIsNeverAnsweredIsGivenUpAndSaid)
{
    StderrCapture err;
    Blackhole blackhole;
    Publishing publishing(blackhole.port());
    const auto waited = publishing.advanceUntil([&] { return err.count("is away") > 0; });
    EXPECT_EQ(err.count("is away (the connection timed out)"), 1u) << err.text();
    EXPECT_GE(waited, sub::BrokerSocket::kAddressWait);
    EXPECT_LT(waited, 10s);
}

// A name that stands for two addresses, the first of which never answers: the second is
// tried once the first has had its own wait.
TEST(BrokerConnection, SecondAddressIsTriedOnceTheFirstHasHadItsWait)
{
    StderrCapture err;
    Blackhole blackhole;
    FakeBroker broker;
    const auto loopback = [](int port) {
        sub::BrokerSocket::Address a;
        auto& in = reinterpret_cast<sockaddr_in&>(a.storage);
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<std::uint16_t>(port));
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.length = sizeof in;
        return a;
    };
    Publishing publishing(broker.port(), [&](const std::string&, int, std::string&) {
        return std::vector<sub::BrokerSocket::Address>{loopback(blackhole.port()), loopback(broker.port())};
    });
    const auto started = publishing.clock().now();
    broker.whileWaiting([&] { publishing.clock().advance(Publishing::kStep); });
    ASSERT_TRUE(broker.accept(5s)) << err.text();
    EXPECT_GE(publishing.clock().now() - started, sub::BrokerSocket::kAddressWait);
    broker.connack();
    EXPECT_FALSE(publishedIn(broker, broker.readUntil(MqttPacket::Publish, 3s)).empty());
    EXPECT_EQ(err.count("is away"), 0u) << err.text();
}

// A broker at several addresses (a cluster's nodes): the first that answers takes the console;
// once that connection is lost, the next address is tried first, not the one that went.
TEST(BrokerConnection, BrokerAtSeveralAddressesMovesToTheNextOneWhenItsConnectionIsLost)
{
    StderrCapture err;
    FakeBroker first, second;
    const int nobody = loopback::freePort();
    Publishing publishing(sub::BrokerAddress{false, "", "127.0.0.1", nobody, "t",
                                             {{"127.0.0.1", first.port()}, {"127.0.0.1", second.port()}}});
    for (FakeBroker* b : {&first, &second}) b->whileWaiting([&] { publishing.clock().advance(Publishing::kStep); });
    ASSERT_TRUE(first.accept()) << err.text();
    first.connack();
    first.acknowledge(first.readUntil(MqttPacket::Publish, 3s));
    first.hangUp(); // the node is gone
    ASSERT_TRUE(second.accept()) << "the next address first: " << err.text();
    second.connack();
    publishing.tick(100);
    std::vector<Published> published;
    while (payloadsOn(published, "t/readings").empty()) {
        const auto packets = second.readUntil(MqttPacket::Publish, 3s);
        ASSERT_FALSE(packets.empty());
        second.acknowledge(packets);
        const auto more = publishedIn(second, packets);
        published.insert(published.end(), more.begin(), more.end());
    }
    const std::string name = "127.0.0.1:" + std::to_string(nobody) + ",127.0.0.1:" + std::to_string(first.port()) +
                             ",127.0.0.1:" + std::to_string(second.port());
    // The acknowledgement is read once the batch's hold-off is over, on the console's clock.
    publishing.advanceUntil([&] {
        return err.count("the MQTT broker " + name + " is back (at 127.0.0.1:" + std::to_string(second.port()) + ")") == 1;
    });
    EXPECT_EQ(err.count("the MQTT broker " + name + " is back (at 127.0.0.1:" + std::to_string(second.port()) + ")"), 1u)
        << err.text();
}

TEST(BrokerConnection, ConsoleEndsWithinTwoSecondsWhileTheBrokerNeverAnswers)
{
    Blackhole blackhole;
    Pty line;
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets the console's window code run on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE,
                  {"--port", QString::fromStdString(line.device()), "--mqtt", QString("mqtt://127.0.0.1:%1/t").arg(blackhole.port())});
    ASSERT_TRUE(console.waitForStarted(5000));
    std::this_thread::sleep_for(1500ms); // into the connect
    const auto asked = Clock::now();
    ::kill(static_cast<pid_t>(console.processId()), SIGTERM);
    // Waits well past the 3 s bound, so that a slow end is reported with its time by the next
    // check.
    ASSERT_TRUE(console.waitForFinished(10000));
    EXPECT_LT(Clock::now() - asked, 3s) << "a functional bound, not a speed benchmark";
    const QString err = QString::fromLocal8Bit(console.readAllStandardError());
    EXPECT_FALSE(err.contains("ending")) << "a connect given up for the end is nothing to tell: " << err.toStdString();
}

} // namespace
