// SPDX-License-Identifier: GPL-3.0-or-later
// The publishing to an MQTT broker without a broker: the URL, the password file, the topics
// and payloads, the queue's bounds and the publishing thread's loop against a fake connection.
#include "mqtt/brokeraddress.h"
#include "mqtt/mqttpublishing.h"
#include "mqtt/passwordfile.h"
#include "mqtt/publisher.h"
#include "mqtt/publishloop.h"
#include "telemetry/formats.h"

#include "scratchdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using sub::BrokerAddress;
using sub::Field;
using sub::MqttMessage;

// ---- the broker URL

struct UrlCase {
    const char* name;
    const char* url;
    std::optional<BrokerAddress> expected; // nullopt: refused
};

const UrlCase kUrlCases[] = {
    {"HostOnly", "mqtt://broker", BrokerAddress{false, "", "broker", 1883, "subconsole/tent-laptop"}},
    {"TlsHasItsOwnPort", "mqtts://broker", BrokerAddress{true, "", "broker", 8883, "subconsole/tent-laptop"}},
    {"UserPortAndPrefix", "mqtt://pilot@10.0.0.2:1884/lake/sub1",
     BrokerAddress{false, "pilot", "10.0.0.2", 1884, "lake/sub1"}},
    {"TrailingSlashesLeaveTheDefaultPrefix", "mqtt://broker/", BrokerAddress{false, "", "broker", 1883, "subconsole/tent-laptop"}},
    {"TrailingSlashOfAPrefixGoes", "mqtt://broker/lake/", BrokerAddress{false, "", "broker", 1883, "lake"}},
    {"Ipv6InBrackets", "mqtts://[::1]:8884/x", BrokerAddress{true, "", "::1", 8884, "x"}},
    {"OtherScheme", "http://broker", std::nullopt},
    {"NoScheme", "broker:1883", std::nullopt},
    {"NoHost", "mqtt://", std::nullopt},
    {"NoHostBeforeThePort", "mqtt://:1883", std::nullopt},
    {"PasswordInTheUrl", "mqtt://pilot:secret@broker", std::nullopt},
    {"EmptyUser", "mqtt://@broker", std::nullopt},
    {"PortNotANumber", "mqtt://broker:abc", std::nullopt},
    {"PortEmpty", "mqtt://broker:", std::nullopt},
    {"PortZero", "mqtt://broker:0", std::nullopt},
    {"PortTooHigh", "mqtt://broker:65536", std::nullopt},
    {"PortWithTrailingText", "mqtt://broker:1883x", std::nullopt},
    {"UnclosedIpv6", "mqtt://[::1:1883", std::nullopt},
    {"TextAfterIpv6", "mqtt://[::1]x", std::nullopt},
    {"WildcardPlusInThePrefix", "mqtt://broker/lake/+", std::nullopt},
    {"WildcardHashInThePrefix", "mqtt://broker/lake/#", std::nullopt},
};

class BrokerUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(BrokerUrl, ParsesOrRefuses)
{
    std::string error;
    const auto address = sub::parseBrokerUrl(GetParam().url, "tent-laptop", error);
    EXPECT_EQ(address, GetParam().expected) << error;
    EXPECT_EQ(error.empty(), address.has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokerUrl, testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BrokerUrlPrefix, HostNameWithTopicCharactersIsMadeSafe)
{
    std::string error;
    EXPECT_EQ(sub::parseBrokerUrl("mqtt://b", "a/b+c#", error)->prefix, "subconsole/a_b_c_");
}

TEST(BrokerUrlPrefix, NameOfTheBrokerKeepsIpv6InBrackets)
{
    EXPECT_EQ(sub::brokerName({false, "", "::1", 1883, "p"}), "[::1]:1883");
    EXPECT_EQ(sub::brokerName({false, "", "broker", 1883, "p"}), "broker:1883");
}

// ---- the password file and the settings

class PasswordFile : public testing::Test {
protected:
    fs::path write(const std::string& text, mode_t mode)
    {
        const fs::path file = dir / "password";
        std::ofstream(file) << text;
        ::chmod(file.c_str(), mode);
        return file;
    }
    ScratchDir scratch{"subconsole-password-test"};
    const fs::path dir = scratch.path();
};

TEST_F(PasswordFile, OwnersOnlyFileGivesItsFirstLine)
{
    std::string error;
    EXPECT_EQ(sub::readPasswordFile(write("s3cret\nsecond line\n", 0600), error), "s3cret") << error;
    EXPECT_EQ(sub::readPasswordFile(write("s3cret\r\n", 0400), error), "s3cret") << error;
    EXPECT_EQ(sub::readPasswordFile(write("no newline", 0600), error), "no newline") << error;
}

TEST_F(PasswordFile, FileOthersMayUseIsRefused)
{
    for (const mode_t mode : {0640, 0604, 0620, 0601, 0644}) {
        std::string error;
        EXPECT_FALSE(sub::readPasswordFile(write("s3cret\n", mode), error)) << std::oct << mode;
        EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    }
}

TEST_F(PasswordFile, MissingFileIsRefused)
{
    std::string error;
    EXPECT_FALSE(sub::readPasswordFile(dir / "none", error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST_F(PasswordFile, SettingsTakeTheFileOverTheEnvironment)
{
    std::string error;
    const BrokerAddress pilot{false, "pilot", "b", 1883, "p"};
    EXPECT_EQ(sub::makeMqttSettings(pilot, write("from-file\n", 0600), "", "from-env", error)->password, "from-file");
    EXPECT_EQ(sub::makeMqttSettings(pilot, "", "", "from-env", error)->password, "from-env");
    EXPECT_EQ(sub::makeMqttSettings(pilot, "", "", nullptr, error)->password, std::nullopt);
}

TEST_F(PasswordFile, SettingsRefuseWhatCannotWork)
{
    std::string error;
    const BrokerAddress anonymous{false, "", "b", 1883, "p"};
    EXPECT_FALSE(sub::makeMqttSettings(anonymous, "", "", "secret", error)) << "a password with no user";
    const BrokerAddress plain{false, "pilot", "b", 1883, "p"};
    EXPECT_FALSE(sub::makeMqttSettings(plain, "", write("ca", 0600).string(), nullptr, error)) << "a CA without TLS";
    const BrokerAddress tls{true, "pilot", "b", 8883, "p"};
    EXPECT_FALSE(sub::makeMqttSettings(tls, "", (dir / "none").string(), nullptr, error)) << "a CA that is not there";
    EXPECT_FALSE(sub::makeMqttSettings(plain, (dir / "none").string(), "", nullptr, error)) << "no password file";
}

// ---- topics and payloads

TEST(Payloads, ReadingsJsonHoldsTheTimesAndOnlyTheFieldsThatCame)
{
    const sub::Reading readings[] = {{Field::CurrentDepth, 75, 3}, {Field::Motor1, 10000, 3}, {Field::Motor8, -5, 3}};
    const sub::Stamp at{1200ms, std::chrono::system_clock::from_time_t(1797926400) + 1200ms};
    EXPECT_EQ(sub::readingsJson(at, readings), R"({"time_ms":1200,"wall_time":")" + sub::wallTimeText(at.wall) + R"(",)"
                                               R"("current_depth_m":0.75,"motor1_percent":100,"motor8_percent":-0.05})");
}

TEST(Payloads, TopicsAreTheCsvColumnsUnderThePrefix)
{
    EXPECT_EQ(sub::fieldTopic("lake/sub1", Field::CurrentDepth), "lake/sub1/current_depth_m");
    EXPECT_EQ(sub::fieldTopic("lake/sub1", Field::TargetDepth), "lake/sub1/target_depth_m");
    EXPECT_EQ(sub::fieldTopic("lake/sub1", Field::Motor8), "lake/sub1/motor8_percent");
    EXPECT_EQ(sub::linkMessage("p", sub::LinkState::Offline), (MqttMessage{"p/link", "offline", 1, true}));
}

// A publisher on a clock the test moves.
class Publishing : public testing::Test {
protected:
    sub::TickReport tick(std::vector<sub::Reading> readings)
    {
        kept = std::move(readings);
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(steady - sub::TimePoint{});
        return {++ticks, steady, {}, kept, {since, std::chrono::system_clock::from_time_t(1797926400) + since}};
    }
    std::vector<MqttMessage> topicsOf(const std::vector<MqttMessage>& messages, const std::string& topic)
    {
        std::vector<MqttMessage> out;
        for (const auto& m : messages)
            if (m.topic == topic) out.push_back(m);
        return out;
    }

    sub::TimePoint steady{};
    sub::PublishQueue queue;
    sub::Publisher publisher{"p", queue};
    std::vector<sub::Reading> kept;
    sub::Tick ticks = 0;
};

TEST_F(Publishing, EachArrivedFieldIsRetainedAsAPlainNumber)
{
    steady += 100ms;
    publisher.onTick(tick({{Field::CurrentDepth, 1450, 1}, {Field::Motor2, -40, 1}}));
    const auto out = queue.take();
    EXPECT_EQ(topicsOf(out, "p/current_depth_m"), (std::vector<MqttMessage>{{"p/current_depth_m", "14.5", 0, true}}));
    EXPECT_EQ(topicsOf(out, "p/motor2_percent"), (std::vector<MqttMessage>{{"p/motor2_percent", "-0.4", 0, true}}));
    EXPECT_TRUE(topicsOf(out, "p/target_depth_m").empty()) << "no record came for it";
    ASSERT_EQ(topicsOf(out, "p/readings").size(), 1u);
    EXPECT_EQ(topicsOf(out, "p/readings")[0].payload.rfind(R"({"time_ms":100,)", 0), 0u);
    EXPECT_EQ(topicsOf(out, "p/link"), (std::vector<MqttMessage>{{"p/link", "live", 1, true}}));
}

TEST_F(Publishing, UnchangedFieldValueIsNotPublishedAgainButTheReadingsCarryIt)
{
    publisher.onTick(tick({{Field::CurrentDepth, 1450, 1}}));
    queue.take();
    publisher.onTick(tick({{Field::CurrentDepth, 1450, 2}, {Field::TargetDepth, 1250, 2}}));
    const auto out = queue.take();
    EXPECT_TRUE(topicsOf(out, "p/current_depth_m").empty());
    EXPECT_EQ(topicsOf(out, "p/target_depth_m").size(), 1u);
    ASSERT_EQ(topicsOf(out, "p/readings").size(), 1u);
    EXPECT_NE(topicsOf(out, "p/readings")[0].payload.find(R"("current_depth_m":14.5)"), std::string::npos);
    publisher.onTick(tick({{Field::CurrentDepth, 1460, 3}}));
    EXPECT_EQ(topicsOf(queue.take(), "p/current_depth_m"), (std::vector<MqttMessage>{{"p/current_depth_m", "14.6", 0, true}}));
}

TEST_F(Publishing, TickWithoutReadingsPublishesNothing)
{
    publisher.onTick(tick({}));
    steady += 500ms;
    publisher.onTick(tick({}));
    EXPECT_TRUE(queue.take().empty());
}

TEST_F(Publishing, LinkGoesStaleAfterASecondWithoutRecordsAndLiveAgainWithOne)
{
    publisher.onTick(tick({{Field::Motor1, 0, 1}}));
    queue.take();
    steady += 1000ms;
    publisher.onTick(tick({}));
    EXPECT_TRUE(topicsOf(queue.take(), "p/link").empty()) << "a second is not yet more than a second";
    steady += 100ms;
    publisher.onTick(tick({}));
    EXPECT_EQ(topicsOf(queue.take(), "p/link"), (std::vector<MqttMessage>{{"p/link", "stale", 1, true}}));
    steady += 100ms;
    publisher.onTick(tick({}));
    EXPECT_TRUE(topicsOf(queue.take(), "p/link").empty()) << "said once, not each tick";
    publisher.onTick(tick({{Field::Motor1, 0, 1}}));
    EXPECT_EQ(topicsOf(queue.take(), "p/link"), (std::vector<MqttMessage>{{"p/link", "live", 1, true}}));
}

TEST_F(Publishing, SilentLineFromTheStartIsStale)
{
    steady += 1100ms;
    publisher.onTick(tick({}));
    EXPECT_EQ(queue.take(), (std::vector<MqttMessage>{{"p/link", "stale", 1, true}}));
}

TEST_F(Publishing, LogAdditionsGoOutWithQos1TheirTimesAndNumbersAndTheEndSaysOffline)
{
    const sub::Stamp at = tick({}).stamp;
    publisher.onLogReplaced("系统自检:", at);
    publisher.onLogAppended("say \"12\"\\", at);
    publisher.finish();
    const std::string times = R"({"time_ms":0,"wall_time":")" + sub::wallTimeText(at.wall) + R"(",)";
    EXPECT_EQ(queue.take(), (std::vector<MqttMessage>{{"p/link", "offline", 1, true},
                                                      {"p/log", times + R"("seq":1,"text":"系统自检:"})", 1, false},
                                                      {"p/log", times + R"("seq":2,"text":"say \"12\"\\"})", 1, false}}));
}

TEST_F(Publishing, ReadingsAreNumberedOneByOneWithinTheirRun)
{
    publisher.begin({"run-a", std::chrono::system_clock::from_time_t(1797926400), "/dev/ttyS0", sub::RunInfo::Mode::Live});
    for (int i = 0; i < 3; ++i) {
        steady += 100ms;
        publisher.onTick(tick({{Field::CurrentDepth, 1450 + i, 1}}));
        publisher.onTick(tick({})); // a tick that brought nothing takes no number
    }
    std::vector<std::string> numbers;
    for (const MqttMessage& m : topicsOf(queue.take(), "p/readings")) {
        const auto at = m.payload.find(R"("run":"run-a","seq":)");
        ASSERT_NE(at, std::string::npos) << m.payload;
        numbers.push_back(m.payload.substr(at + 20, 1));
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3"}));
}

// What a late joiner finds retained: the run, and each field's value with its age.
TEST_F(Publishing, TheRunAndTheStateAreRetainedForAWatcherWhoComesLate)
{
    const auto started = std::chrono::system_clock::from_time_t(1797926400);
    publisher.begin({"run-a", started, "/dev/ttyUSB0", sub::RunInfo::Mode::Live});
    const auto run = topicsOf(queue.take(), "p/run");
    ASSERT_EQ(run.size(), 1u);
    EXPECT_TRUE(run[0].retain);
    EXPECT_EQ(run[0].payload, R"({"run":"run-a","version":")" SUBCONSOLE_VERSION R"(","started":")" +
                                  sub::wallTimeText(started) + R"(","source":"/dev/ttyUSB0","mode":"live","state":"running"})");

    steady += 100ms;
    const sub::TickReport first = tick({{Field::CurrentDepth, 1450, 1}});
    publisher.onTick(first);
    auto state = topicsOf(queue.take(), "p/state");
    ASSERT_EQ(state.size(), 1u);
    EXPECT_TRUE(state[0].retain);
    EXPECT_NE(state[0].payload.find(R"("current_depth_m":{"value":14.5,"wall_time":")" + sub::wallTimeText(first.stamp.wall) +
                                    R"(","stale":false})"),
              std::string::npos)
        << state[0].payload;
    EXPECT_EQ(state[0].payload.find("target_depth_m"), std::string::npos) << "no value yet: not in it";
    // Within the second: nothing more, whatever came; after it, the newest.
    for (int i = 0; i < 5; ++i) {
        steady += 100ms;
        publisher.onTick(tick({{Field::CurrentDepth, 1460, 2}}));
    }
    EXPECT_TRUE(topicsOf(queue.take(), "p/state").empty());
    steady += 1500ms;
    publisher.onTick(tick({}));
    state = topicsOf(queue.take(), "p/state");
    ASSERT_EQ(state.size(), 1u);
    EXPECT_NE(state[0].payload.find(R"("value":14.6,)"), std::string::npos) << state[0].payload;
    EXPECT_NE(state[0].payload.find(R"("stale":true)"), std::string::npos) << state[0].payload;

    publisher.end("收到信号 SIGTERM", tick({}).stamp);
    const auto ended = topicsOf(queue.take(), "p/run");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_NE(ended[0].payload.find(R"("state":"ended","ended":")"), std::string::npos) << ended[0].payload;
    EXPECT_TRUE(ended[0].payload.ends_with(R"("end_reason":"收到信号 SIGTERM"})")) << ended[0].payload;
}

TEST_F(Publishing, AReplaySaysSoAndNeverLooksLive)
{
    publisher.begin({"run-r", std::chrono::system_clock::from_time_t(1797926400), "dives/dive-20261222-080000.raw",
                     sub::RunInfo::Mode::Replay});
    std::vector<MqttMessage> out = queue.take();
    for (int i = 0; i < 30; ++i) {
        steady += 100ms;
        publisher.onTick(tick(i % 20 < 5 ? std::vector<sub::Reading>{{Field::CurrentDepth, 100, 1}} : std::vector<sub::Reading>{}));
        for (MqttMessage& m : queue.take()) out.push_back(std::move(m));
    }
    publisher.finish();
    for (MqttMessage& m : queue.take()) out.push_back(std::move(m));
    EXPECT_EQ(topicsOf(out, "p/link"), (std::vector<MqttMessage>{{"p/link", "replay", 1, true}, {"p/link", "offline", 1, true}}));
    ASSERT_EQ(topicsOf(out, "p/run").size(), 1u);
    EXPECT_NE(topicsOf(out, "p/run")[0].payload.find(R"("source":"dives/dive-20261222-080000.raw","mode":"replay")"),
              std::string::npos);
}

// ---- the queue's bounds

TEST(Queue, RetainedTopicKeepsOnlyItsLatestValue)
{
    sub::PublishQueue queue;
    queue.push({{"p/a", "1", 0, true}, {"p/b", "1", 0, true}});
    queue.push({{"p/a", "2", 0, true}});
    EXPECT_EQ(queue.take(), (std::vector<MqttMessage>{{"p/a", "2", 0, true}, {"p/b", "1", 0, true}}));
    EXPECT_TRUE(queue.take().empty());
    queue.resendRetained();
    EXPECT_EQ(queue.take(), (std::vector<MqttMessage>{{"p/a", "2", 0, true}, {"p/b", "1", 0, true}}));
}

TEST(Queue, KeepsTheLastThousandLogLinesAndCountsTheDropped)
{
    sub::PublishQueue queue;
    for (int i = 0; i < 1005; ++i) queue.push({{"p/log", std::to_string(i), 1, false}});
    const auto out = queue.take();
    ASSERT_EQ(out.size(), sub::PublishQueue::kMaxLogLines);
    EXPECT_EQ(out.front().payload, "5");
    EXPECT_EQ(out.back().payload, "1004");
    EXPECT_EQ(queue.takeDroppedLogLines(), 5u);
    EXPECT_EQ(queue.takeDroppedLogLines(), 0u) << "told once";
}

TEST(Queue, KeepsTheLastReadings)
{
    sub::PublishQueue queue;
    for (std::size_t i = 0; i < sub::PublishQueue::kMaxReadings + 7; ++i)
        queue.push({{"p/readings", std::to_string(i), 0, false}});
    const auto out = queue.take();
    ASSERT_EQ(out.size(), sub::PublishQueue::kMaxReadings);
    EXPECT_EQ(out.front().payload, "7");
}

TEST(Queue, TellsWhenMessagesWaitWhereNoneDid)
{
    int told = 0;
    sub::PublishQueue queue([&] { ++told; });
    queue.push({{"p/readings", "1", 0, false}});
    queue.push({{"p/readings", "2", 0, false}});
    EXPECT_EQ(told, 1);
    queue.take();
    queue.push({{"p/a", "1", 0, true}});
    EXPECT_EQ(told, 2);
}

// ---- the publishing thread's loop

struct FakeConnection : sub::BrokerConnection {
    Result connect() override
    {
        ++connects;
        return answers.empty() ? Result{} : answers[std::min(connects, answers.size()) - 1];
    }
    std::size_t publish(std::span<const MqttMessage> messages) override
    {
        if (lost) return 0;
        published.insert(published.end(), messages.begin(), messages.end());
        return messages.size();
    }
    Result serve(std::chrono::milliseconds wait, bool wakeForMessages) override
    {
        serves.push_back({wait, wakeForMessages});
        return lost ? Result{Outcome::Away, "lost"} : Result{};
    }
    void close(std::chrono::milliseconds) override { closed = true; }

    std::vector<Result> answers; // what each connect answers; the last one from then on
    std::size_t connects = 0;
    bool lost = false;
    bool closed = false;
    std::vector<MqttMessage> published;
    std::vector<std::pair<std::chrono::milliseconds, bool>> serves;
};

class Loop : public testing::Test {
protected:
    // Turns until the loop connects again, counting the delays it asks for.
    std::vector<std::chrono::milliseconds> delaysOfTurns(int turns)
    {
        std::vector<std::chrono::milliseconds> delays;
        for (int i = 0; i < turns; ++i) {
            const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(loop.turn(now));
            delays.push_back(d);
            now += d;
        }
        return delays;
    }
    sub::PublishQueue queue;
    FakeConnection connection;
    std::vector<std::string> said;
    sub::PublishLoop loop{queue, connection, "broker:1883", [this](const std::string& s) { said.push_back(s); }};
    sub::PublishLoop::Clock::time_point now{};
};

TEST_F(Loop, RetriesWithGrowingDelaysUpToThirtySecondsAndSaysSoOnce)
{
    connection.answers = {{sub::BrokerConnection::Outcome::Away, "Connection refused"}};
    EXPECT_EQ(delaysOfTurns(8), (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}));
    EXPECT_EQ(connection.connects, 8u);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "the MQTT broker broker:1883 is away (Connection refused); the console goes on without it and tries again"}));
}

TEST_F(Loop, RefusalIsSaidOnceWithItsReason)
{
    connection.answers = {{sub::BrokerConnection::Outcome::Refused, "not authorised"}};
    delaysOfTurns(5);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("refused the console: not authorised"), std::string::npos) << said[0];
}

TEST_F(Loop, BrokerBackGetsTheRetainedValuesTheKeptLogAndHowManyWereDropped)
{
    queue.push({{"p/a", "1", 0, true}});
    loop.turn(now);
    EXPECT_EQ(connection.published, (std::vector<MqttMessage>{{"p/a", "1", 0, true}}));

    connection.lost = true;
    queue.push({{"p/readings", "r", 0, false}});
    loop.turn(now);
    for (std::size_t i = 0; i < sub::PublishQueue::kMaxLogLines + 3; ++i) queue.push({{"p/log", "line", 1, false}});
    connection.lost = false;
    connection.published.clear();
    now += 1s;
    loop.turn(now);

    ASSERT_EQ(connection.published.size(), 2 + sub::PublishQueue::kMaxLogLines);
    EXPECT_EQ(connection.published[0], (MqttMessage{"p/a", "1", 0, true})) << "a restarted broker has lost it";
    EXPECT_EQ(connection.published[1], (MqttMessage{"p/readings", "r", 0, false}));
    EXPECT_EQ(said.size(), 3u);
    EXPECT_NE(said[1].find("is back"), std::string::npos) << said[1];
    EXPECT_EQ(said[2], "3 older status log lines were dropped while the MQTT broker was away");
}

TEST_F(Loop, ConnectionUpAgainStartsTheDelaysAfresh)
{
    connection.answers = {{sub::BrokerConnection::Outcome::Away, "x"}, {sub::BrokerConnection::Outcome::Away, "x"}, {}};
    EXPECT_EQ(delaysOfTurns(3), (std::vector<std::chrono::milliseconds>{1s, 2s, 0s}));
    connection.lost = true;
    connection.answers.clear();
    queue.push({{"p/readings", "r", 0, false}});
    EXPECT_EQ(delaysOfTurns(1), (std::vector<std::chrono::milliseconds>{0s}));
    EXPECT_EQ(delaysOfTurns(1), (std::vector<std::chrono::milliseconds>{1s})) << "the first delay again";
}

TEST_F(Loop, TurnThatSentHoldsTheNextOffAndOneWithNothingWaitsForMessages)
{
    queue.push({{"p/readings", "r", 0, false}});
    loop.turn(now);
    loop.turn(now);
    EXPECT_EQ(connection.serves, (std::vector<std::pair<std::chrono::milliseconds, bool>>{
                                     {sub::PublishLoop::kBatchInterval, false}, {sub::PublishLoop::kServeWait, true}}));
}

TEST_F(Loop, ConsoleEndingWhileTheBrokerIsAwaySaysHowManyLogLinesWereDropped)
{
    connection.answers = {{sub::BrokerConnection::Outcome::Away, "x"}};
    loop.turn(now);
    for (std::size_t i = 0; i < sub::PublishQueue::kMaxLogLines + 2; ++i) queue.push({{"p/log", "line", 1, false}});
    loop.finish();
    EXPECT_EQ(said.back(), "2 older status log lines were dropped while the MQTT broker was away");
    EXPECT_FALSE(connection.closed);
}

TEST_F(Loop, FinishSendsWhatWaitsAndClosesOnlyWhenTheBrokerIsThere)
{
    loop.turn(now);
    queue.push({{"p/link", "offline", 1, true}});
    loop.finish();
    EXPECT_EQ(connection.published.back(), (MqttMessage{"p/link", "offline", 1, true}));
    EXPECT_TRUE(connection.closed);
}

} // namespace
