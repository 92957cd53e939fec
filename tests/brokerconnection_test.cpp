// SPDX-License-Identifier: GPL-3.0-or-later
// The publishing thread and its libmosquitto connection against brokers a real one does not
// play: a broker of the test's own on loopback that takes its time, speaks only 3.1.1, drops
// the connection with messages unacknowledged, floods, or never answers.
#include "fakebroker.h"
#include "listener.h"
#include "pseudoterminal.h"
#include "stderrcapture.h"

#include "mqtt/mqttpublishing.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sub::Field;

// The publishing to the fake broker, fed ticks as the console's session feeds it.
class Publishing {
public:
    explicit Publishing(int port, std::string prefix = "t")
        : publishing_(std::make_unique<sub::MqttPublishing>(
              sub::MqttSettings{{false, "", "127.0.0.1", port, std::move(prefix)}, std::nullopt, ""}))
    {
        publishing_->begin({"test-run", std::chrono::system_clock::now(), "test", sub::RunInfo::Mode::Live});
    }
    ~Publishing() { end(); }

    void tick(sub::Hundredths depth)
    {
        now_ += 100ms;
        const sub::Reading readings[] = {{Field::CurrentDepth, depth, ++ticks_}};
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch());
        publishing_->onTick({ticks_, now_, {}, readings, {since, std::chrono::system_clock::now()}});
    }
    void log(const std::string& line) { publishing_->onLogAppended(line, {}); }
    // The console ends, on a thread of its own: the end waits for the broker.
    void endInTheBackground()
    {
        ending_ = std::thread([this] { publishing_.reset(); });
    }
    void end()
    {
        if (ending_.joinable()) ending_.join();
        publishing_.reset();
    }

private:
    std::unique_ptr<sub::MqttPublishing> publishing_;
    sub::TimePoint now_ = sub::SteadyClock::now();
    sub::Tick ticks_ = 0;
    std::thread ending_;
};

std::vector<Published> publishedIn(const FakeBroker& broker, const std::vector<MqttPacket>& packets)
{
    std::vector<Published> out;
    for (const MqttPacket& p : packets)
        if (p.type == MqttPacket::Publish) out.push_back(broker.published(p));
    return out;
}

std::vector<std::string> payloadsOn(const std::vector<Published>& messages, const std::string& topic)
{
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
        const std::size_t at = json.find("\"text\":\"");
        texts.push_back(at == std::string::npos ? json : json.substr(at + 8, json.rfind('"') - at - 8));
    }
    return texts;
}

TEST(BrokerConnection, EndWaitsForTheLastAcknowledgementThenSaysGoodbyeAndHangsUpCleanly)
{
    FakeBroker broker;
    Publishing publishing(broker.port());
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

TEST(BrokerConnection, MessagesWrittenAsTheConnectionDroppedAreSentAgainAheadOfNewerOnes)
{
    FakeBroker broker;
    Publishing publishing(broker.port());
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
    Publishing publishing(broker.port());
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

TEST(BrokerConnection, PublishFromTheBrokerIsCutOffBeforeItsBodyIsReadAndSaidOnce)
{
    StderrCapture err;
    FakeBroker broker;
    Publishing publishing(broker.port());
    ASSERT_TRUE(broker.accept());
    broker.connack();
    constexpr std::uint32_t kHuge = 200u << 20;
    broker.send(broker.publishHead(kHuge));
    const std::vector<std::uint8_t> chunk(64 * 1024, 'a');
    std::size_t sent = 0;
    const auto started = Clock::now();
    while (sent < kHuge && Clock::now() - started < 5s && broker.trySend(chunk)) sent += chunk.size();
    EXPECT_LT(sent, std::size_t{16} << 20) << "the console read what it never asked for";
    EXPECT_EQ(err.count("subscribes to nothing"), 1u) << err.text();
    EXPECT_EQ(err.count("was dropped"), 1u) << err.text();
}

TEST(BrokerConnection, FloodOfUnaskedPingAnswersDropsTheConnection)
{
    StderrCapture err;
    FakeBroker broker;
    Publishing publishing(broker.port());
    ASSERT_TRUE(broker.accept());
    broker.connack();
    for (int i = 0; i < 10000 && broker.trySend(FakeBroker::pingresp()); ++i) {
    }
    EXPECT_EQ(broker.waitForEnd(2s), FakeBroker::End::Closed) << "still taking the flood";
    EXPECT_EQ(err.count("never asked for"), 1u) << err.text();
}

// A port whose listener's queue is full: a connect to it is never answered.
class Blackhole {
public:
    Blackhole()
    {
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(listener_.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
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
    const auto started = Clock::now();
    {
        Publishing publishing(blackhole.port());
        while (err.count("is away") == 0 && Clock::now() - started < 15s) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(err.count("is away"), 1u) << err.text();
    EXPECT_LT(Clock::now() - started, 10s) << err.text();
}

TEST(BrokerConnection, ConsoleEndsWithinTwoSecondsWhileTheBrokerNeverAnswers)
{
    Blackhole blackhole;
    Pty line;
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE,
                  {"--port", QString::fromStdString(line.device()), "--mqtt", QString("mqtt://127.0.0.1:%1/t").arg(blackhole.port())});
    ASSERT_TRUE(console.waitForStarted(5000));
    std::this_thread::sleep_for(1500ms); // into the connect
    const auto asked = Clock::now();
    ::kill(static_cast<pid_t>(console.processId()), SIGTERM);
    ASSERT_TRUE(console.waitForFinished(10000));
    EXPECT_LT(Clock::now() - asked, 3s) << "a functional bound, not a speed benchmark";
    const QString err = QString::fromLocal8Bit(console.readAllStandardError());
    EXPECT_FALSE(err.contains("ending")) << "a connect given up for the end is nothing to tell: " << err.toStdString();
}

} // namespace
