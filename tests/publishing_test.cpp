// SPDX-License-Identifier: GPL-3.0-or-later
// The publishing to an MQTT broker without a broker: the URL, the password file, the topics
// and payloads, the queue's bounds and the publishing thread's loop against a fake connection.
#include "mqtt/brokeraddress.h"
#include "mqtt/inboundguard.h"
#include "mqtt/mqttpublishing.h"
#include "mqtt/passwordfile.h"
#include "mqtt/publisher.h"
#include "mqtt/publishloop.h"
#include "telemetry/formats.h"

#include "scratchdir.h"
#include "version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using sub::BrokerAddress;
using sub::Field;
using sub::MqttMessage;
using Kind = sub::MessageKind;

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
    // A cluster's nodes, or a standby: one user, one prefix, each host with its own port.
    {"SeveralHostsEachWithItsPort", "mqtt://pilot@node1:1884,[::1],node3:1886/lake",
     BrokerAddress{false, "pilot", "node1", 1884, "lake", {{"::1", 1883}, {"node3", 1886}}}},
    {"SeveralHostsOverTls", "mqtts://a,b", BrokerAddress{true, "", "a", 8883, "subconsole/tent-laptop", {{"b", 8883}}}},
    {"EmptyHostInTheList", "mqtt://a,,b", std::nullopt},
    {"TrailingComma", "mqtt://a,", std::nullopt},
    {"BadPortOfALaterHost", "mqtt://a,b:0", std::nullopt},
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
    // A broker drops what it cannot take as a topic, without a word: refused at start.
    {"TabInThePrefix", "mqtt://broker/lake\tsub", std::nullopt},
    {"ControlCharacterInThePrefix", "mqtt://broker/lake\x01sub", std::nullopt},
    {"DeleteInThePrefix", "mqtt://broker/lake\x7f", std::nullopt},
    {"C1ControlInThePrefix", "mqtt://broker/lake\xc2\x85", std::nullopt},
    {"BytesThatAreNotUtf8InThePrefix", "mqtt://broker/lake\xff", std::nullopt},
    {"OverlongUtf8InThePrefix", "mqtt://broker/lake\xc0\xaf", std::nullopt},
    {"Utf8SurrogateInThePrefix", "mqtt://broker/lake\xed\xa0\x80", std::nullopt},
    {"CutUtf8InThePrefix", "mqtt://broker/lake\xe6\xb9", std::nullopt},
    {"PrefixOfTheBrokersOwnTopics", "mqtt://broker/$SYS/sub", std::nullopt},
    {"ControlCharacterInTheUser", "mqtt://pi\x01lot@broker", std::nullopt},
    {"ChinesePrefix", "mqtt://broker/湖/一号", BrokerAddress{false, "", "broker", 1883, "湖/一号"}},
    {"DollarPastTheStart", "mqtt://broker/lake/$1", BrokerAddress{false, "", "broker", 1883, "lake/$1"}},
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

TEST(BrokerUrlPrefix, LongestTopicStaysWithinMqttsLimit)
{
    // The longest topic is PREFIX/current_depth_m.
    const std::size_t longest = BrokerAddress::kMaxTopicBytes - std::string("/current_depth_m").size();
    std::string error;
    EXPECT_TRUE(sub::parseBrokerUrl("mqtt://b/" + std::string(longest, 'x'), "h", error)) << error;
    EXPECT_FALSE(sub::parseBrokerUrl("mqtt://b/" + std::string(longest + 1, 'x'), "h", error));
    EXPECT_NE(error.find("65536, more than MQTT's 65535"), std::string::npos) << error;
    EXPECT_FALSE(sub::parseBrokerUrl("mqtt://b/" + std::string(65536, 'x'), "h", error));
}

TEST(BrokerUrlPrefix, RefusalNamesTheCharacter)
{
    std::string error;
    EXPECT_FALSE(sub::parseBrokerUrl("mqtt://b/lake\tsub", "h", error));
    EXPECT_EQ(error, "the topic prefix holds a control character (U+0009)");
    EXPECT_FALSE(sub::parseBrokerUrl("mqtt://b/lake\xff", "h", error));
    EXPECT_EQ(error, "the topic prefix holds bytes that are not UTF-8");
}

TEST(BrokerUrlPrefix, NameOfTheBrokerKeepsIpv6InBrackets)
{
    EXPECT_EQ(sub::brokerName({false, "", "::1", 1883, "p"}), "[::1]:1883");
    EXPECT_EQ(sub::brokerName({false, "", "broker", 1883, "p"}), "broker:1883");
    EXPECT_EQ(sub::brokerName({false, "", "a", 1883, "p", {{"::1", 1884}}}), "a:1883,[::1]:1884");
}

// ---- the password file and the settings

// A CA of the tests' own, made with openssl req -x509 (valid until 2126).
constexpr const char* kCaCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBkTCCATegAwIBAgIUJrzkmctmMUI2AV3GRZ9aTvooz5kwCgYIKoZIzj0EAwIw
HTEbMBkGA1UEAwwSc3ViY29uc29sZSB0ZXN0IENBMCAXDTI2MTIyNTA4MDMzOVoY
DzIxMjYxMjAxMDgwMzM5WjAdMRswGQYDVQQDDBJzdWJjb25zb2xlIHRlc3QgQ0Ew
WTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAQVl4wYXo/mGUKminUlguO2ZtQsxxBM
qrDkuVePA/surTw0xmAnLCoxDOw0p0OEBqQBMODpuDxJHolTnqyXZGT1o1MwUTAd
BgNVHQ4EFgQUuImCuHilhXRlkymgoDkv01TsGKIwHwYDVR0jBBgwFoAUuImCuHil
hXRlkymgoDkv01TsGKIwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBF
AiEAhmZs4ibSt3DGS3SdKN2m7DKEadxB9av3Z72kMjn5JEQCIEPh4vW+m2gS8D2x
RycuDjwXh45wZ9Nj0P4bbC7GPdHT
-----END CERTIFICATE-----
)";

class PasswordFile : public testing::Test {
protected:
    fs::path write(const std::string& text, mode_t mode)
    {
        const fs::path file = dir / "password";
        // A new file each time: the last one may be 0400, which only root could write again.
        fs::remove(file);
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

// As ./run hands it over, and as `--mqtt-password-file <(pass show broker)` does: its writer
// may keep the pipe open; the first line is enough.
TEST_F(PasswordFile, PipeGivesItsFirstLine)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "s3cret\nmore", 11), 11);
    std::string error;
    EXPECT_EQ(sub::readPasswordFile("/dev/fd/" + std::to_string(fds[0]), error), "s3cret") << error;
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(PasswordFile, FileOthersMayUseIsRefused)
{
    for (const mode_t mode : {0640, 0604, 0620, 0601, 0644}) {
        std::string error;
        EXPECT_FALSE(sub::readPasswordFile(write("s3cret\n", mode), error)) << std::oct << mode;
        EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    }
}

TEST_F(PasswordFile, FileOfAnotherUserIsRefused)
{
    if (::getuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
    const fs::path file = write("s3cret\n", 0600);
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(sub::readPasswordFile(file, error));
    EXPECT_NE(error.find("belongs to another user (uid 65534)"), std::string::npos) << error;
}

TEST_F(PasswordFile, ReadingAPasswordLeavesNoCoreDump)
{
    ::prctl(PR_SET_DUMPABLE, 1);
    std::string error;
    ASSERT_TRUE(sub::readPasswordFile(write("s3cret\n", 0600), error)) << error;
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
}

TEST_F(PasswordFile, EnvironmentPasswordIsTakenOutOfTheEnvironment)
{
    ::prctl(PR_SET_DUMPABLE, 1);
    ::setenv("SUBCONSOLE_TEST_PASSWORD", "s3cret", 1);
    const char* text = std::getenv("SUBCONSOLE_TEST_PASSWORD");
    EXPECT_EQ(sub::takeEnvironmentPassword("SUBCONSOLE_TEST_PASSWORD"), "s3cret");
    EXPECT_EQ(std::getenv("SUBCONSOLE_TEST_PASSWORD"), nullptr) << "a program started now would have it";
    EXPECT_EQ(std::string(text, 6), std::string(6, '\0')) << "its text is overwritten";
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
    EXPECT_EQ(sub::takeEnvironmentPassword("SUBCONSOLE_TEST_PASSWORD"), std::nullopt);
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
    EXPECT_EQ(sub::makeMqttSettings(pilot, "", "", std::nullopt, error)->password, std::nullopt);
}

TEST_F(PasswordFile, SettingsRefuseWhatCannotWork)
{
    std::string error;
    const BrokerAddress anonymous{false, "", "b", 1883, "p"};
    EXPECT_FALSE(sub::makeMqttSettings(anonymous, "", "", "secret", error)) << "a password with no user";
    const BrokerAddress plain{false, "pilot", "b", 1883, "p"};
    EXPECT_FALSE(sub::makeMqttSettings(plain, "", write("ca", 0600).string(), std::nullopt, error)) << "a CA without TLS";
    const BrokerAddress tls{true, "pilot", "b", 8883, "p"};
    EXPECT_FALSE(sub::makeMqttSettings(tls, "", (dir / "none").string(), std::nullopt, error)) << "a CA that is not there";
    EXPECT_FALSE(sub::makeMqttSettings(plain, (dir / "none").string(), "", std::nullopt, error)) << "no password file";
}

TEST_F(PasswordFile, CaFileMustHoldPemCertificates)
{
    const BrokerAddress tls{true, "pilot", "b", 8883, "p"};
    std::string error;
    EXPECT_TRUE(sub::makeMqttSettings(tls, "", write(kCaCertificate, 0644).string(), std::nullopt, error)) << error;
    EXPECT_FALSE(sub::makeMqttSettings(tls, "", write("not a certificate\n", 0644).string(), std::nullopt, error));
    EXPECT_NE(error.find("holds no PEM certificate"), std::string::npos) << error;
    EXPECT_FALSE(sub::makeMqttSettings(tls, "", dir.string(), std::nullopt, error));
    EXPECT_NE(error.find("is not a file"), std::string::npos) << error;
}

TEST(Settings, PasswordInClearTextOverTheNetworkIsWarnedOf)
{
    const auto warned = [](bool tls, const char* host, std::optional<std::string> password) {
        return !sub::settingsWarning({{tls, "pilot", host, 1883, "p"}, std::move(password), ""}).empty();
    };
    EXPECT_TRUE(warned(false, "broker.local", "pw"));
    EXPECT_FALSE(warned(true, "broker.local", "pw"));
    EXPECT_FALSE(warned(false, "127.0.0.1", "pw"));
    EXPECT_FALSE(warned(false, "localhost", "pw"));
    EXPECT_FALSE(warned(false, "::1", "pw"));
    EXPECT_FALSE(warned(false, "broker.local", std::nullopt));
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
    EXPECT_EQ(sub::linkMessage("p", sub::LinkState::Offline), (MqttMessage{Kind::Link, "p/link", "offline", 1, true}));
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
    EXPECT_EQ(topicsOf(out, "p/current_depth_m"), (std::vector<MqttMessage>{{Kind::Value, "p/current_depth_m", "14.5", 0, true}}));
    EXPECT_EQ(topicsOf(out, "p/motor2_percent"), (std::vector<MqttMessage>{{Kind::Value, "p/motor2_percent", "-0.4", 0, true}}));
    EXPECT_TRUE(topicsOf(out, "p/target_depth_m").empty()) << "no record came for it";
    ASSERT_EQ(topicsOf(out, "p/readings").size(), 1u);
    EXPECT_EQ(topicsOf(out, "p/readings")[0].payload.rfind(R"({"time_ms":100,)", 0), 0u);
    EXPECT_EQ(topicsOf(out, "p/link"), (std::vector<MqttMessage>{{Kind::Link, "p/link", "live", 1, true}}));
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
    EXPECT_EQ(topicsOf(queue.take(), "p/current_depth_m"), (std::vector<MqttMessage>{{Kind::Value, "p/current_depth_m", "14.6", 0, true}}));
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
    EXPECT_EQ(topicsOf(queue.take(), "p/link"), (std::vector<MqttMessage>{{Kind::Link, "p/link", "stale", 1, true}}));
    steady += 100ms;
    publisher.onTick(tick({}));
    EXPECT_TRUE(topicsOf(queue.take(), "p/link").empty()) << "said once, not each tick";
    publisher.onTick(tick({{Field::Motor1, 0, 1}}));
    EXPECT_EQ(topicsOf(queue.take(), "p/link"), (std::vector<MqttMessage>{{Kind::Link, "p/link", "live", 1, true}}));
}

TEST_F(Publishing, SilentLineFromTheStartIsStale)
{
    steady += 1100ms;
    publisher.onTick(tick({}));
    EXPECT_EQ(queue.take(), (std::vector<MqttMessage>{{Kind::Link, "p/link", "stale", 1, true}}));
}

TEST_F(Publishing, LogAdditionsGoOutWithQos1TheirTimesAndNumbersAndTheEndSaysOffline)
{
    const sub::Stamp at = tick({}).stamp;
    publisher.onLogReplaced("系统自检:", at);
    publisher.onLogAppended("say \"12\"\\", at);
    publisher.finish();
    const std::string times = R"({"time_ms":0,"wall_time":")" + sub::wallTimeText(at.wall) + R"(",)";
    EXPECT_EQ(queue.take(), (std::vector<MqttMessage>{{Kind::Log, "p/log", times + R"("seq":1,"text":"系统自检:"})", 1, false},
                                                      {Kind::Log, "p/log", times + R"("seq":2,"text":"say \"12\"\\"})", 1, false},
                                                      {Kind::Link, "p/link", "offline", 1, true}}))
        << "the link's state after what it stands for";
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
                                  sub::wallTimeText(started) + R"(","source":"/dev/ttyUSB0","mode":"live","state":"running",)"
                                  R"("suspect_readings":0,"dropped_readings":0,"dropped_log":0})");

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
    EXPECT_TRUE(ended[0].payload.ends_with(R"("end_reason":"收到信号 SIGTERM","suspect_readings":0,"dropped_readings":0,"dropped_log":0})"))
        << ended[0].payload;
}

// A broker away for long: the readings beyond the queue's bound go, and a watcher is told how
// many in the run's topic; the status log says so once.
TEST_F(Publishing, WhatTheQueueDroppedIsCountedInTheRunAndSaidOnce)
{
    publisher.begin({"run-a", std::chrono::system_clock::from_time_t(1797926400), "/dev/ttyS0", sub::RunInfo::Mode::Live});
    queue.take();
    // Minutes of readings are kept: the first goes only once their bytes reach the bound.
    std::size_t ticks = 0;
    for (; queue.droppedReadings() < 30; ++ticks) {
        steady += 100ms;
        publisher.onTick(tick({{Field::CurrentDepth, static_cast<sub::Hundredths>(ticks % 100), 1}}));
    }
    EXPECT_GT(ticks, 5u * 60 * 10) << "more than five minutes of ticks";
    const auto run = topicsOf(queue.take(), "p/run");
    ASSERT_FALSE(run.empty());
    EXPECT_NE(run.back().payload.find(R"("dropped_readings":30,"dropped_log":0)"), std::string::npos) << run.back().payload;
    EXPECT_EQ(publisher.takeNotes(), std::vector<std::string>{"MQTT服务器长时间未连接，部分读数未能发布"});
    for (int i = 0; i < 300; ++i) publisher.onTick(tick({{Field::CurrentDepth, i, 1}}));
    EXPECT_TRUE(publisher.takeNotes().empty()) << "said once";
}

// Behind a bridge whose far broker restarted (and lost what was retained), a watcher has the
// run and the link again within half a minute.
TEST_F(Publishing, RunAndLinkGoAgainEveryThirtySeconds)
{
    publisher.begin({"run-a", std::chrono::system_clock::from_time_t(1797926400), "/dev/ttyS0", sub::RunInfo::Mode::Live});
    std::vector<MqttMessage> all = queue.take();
    for (int i = 0; i < 650; ++i) {
        steady += 100ms;
        publisher.onTick(tick({{Field::CurrentDepth, 100, 1}}));
        const auto taken = queue.take();
        all.insert(all.end(), taken.begin(), taken.end());
    }
    EXPECT_EQ(topicsOf(all, "p/run").size(), 3u) << "at the start, and 30 and 60 s on";
    const auto links = topicsOf(all, "p/link");
    ASSERT_EQ(links.size(), 3u);
    for (const MqttMessage& m : links) EXPECT_EQ(m.payload, "live");
}

// The run's birth before its first reading; its end after its last, with the link's offline.
TEST_F(Publishing, TheRunsBeginningAndEndFrameItsReadings)
{
    publisher.begin({"run-a", std::chrono::system_clock::from_time_t(1797926400), "/dev/ttyS0", sub::RunInfo::Mode::Live});
    steady += 100ms;
    publisher.onTick(tick({{Field::CurrentDepth, 100, 1}}));
    std::vector<std::string> topics;
    for (const MqttMessage& m : queue.take()) topics.push_back(m.topic);
    ASSERT_GE(topics.size(), 2u);
    EXPECT_EQ(topics.front(), "p/run");
    steady += 100ms;
    publisher.onTick(tick({{Field::CurrentDepth, 101, 2}}));
    publisher.onLogAppended("电机1自检成功！", tick({}).stamp);
    publisher.end("退出", tick({}).stamp);
    publisher.finish();
    topics.clear();
    for (const MqttMessage& m : queue.take())
        if (m.topic != "p/state") topics.push_back(m.topic);
    EXPECT_EQ(topics, (std::vector<std::string>{"p/current_depth_m", "p/readings", "p/log", "p/run", "p/link"}));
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
    EXPECT_EQ(topicsOf(out, "p/link"), (std::vector<MqttMessage>{{Kind::Link, "p/link", "replay", 1, true}, {Kind::Link, "p/link", "offline", 1, true}}));
    ASSERT_EQ(topicsOf(out, "p/run").size(), 1u);
    EXPECT_NE(topicsOf(out, "p/run")[0].payload.find(R"("source":"dives/dive-20261222-080000.raw","mode":"replay")"),
              std::string::npos);
}

// A reading the line cannot have carried goes apart in its tick's readings, never as the
// field's value (its topic, the state); the run counts those found damaged, again at most
// every ten seconds as the count grows.
TEST_F(Publishing, SuspectReadingsGoApartFromTheValuesAndTheRunCountsTheDamaged)
{
    publisher.begin({"run-a", std::chrono::system_clock::from_time_t(1797926400), "/dev/ttyS0", sub::RunInfo::Mode::Live});
    queue.take();
    const auto damagedTick = [&](std::vector<sub::Reading> trusted) {
        steady += 100ms;
        const sub::SuspectReading jump{{Field::CurrentDepth, 131525, ticks + 1}, sub::Doubt::Jump, steady};
        sub::TickReport report = tick(std::move(trusted));
        report.suspects = {&jump, 1};
        report.damaged = {&jump, 1};
        publisher.onTick(report);
        return queue.take();
    };
    const auto suspectCount = [&](const std::vector<MqttMessage>& out) -> std::optional<std::string> {
        const auto run = topicsOf(out, "p/run");
        if (run.empty()) return std::nullopt;
        const auto at = run.back().payload.find(R"("suspect_readings":)");
        return run.back().payload.substr(at + 19, 1);
    };

    auto out = damagedTick({{Field::TargetDepth, 2500, 1}});
    EXPECT_TRUE(topicsOf(out, "p/current_depth_m").empty()) << "never the field's value";
    ASSERT_EQ(topicsOf(out, "p/readings").size(), 1u);
    EXPECT_TRUE(topicsOf(out, "p/readings")[0].payload.ends_with(R"("target_depth_m":25,"suspect":{"current_depth_m":[1315.25]}})"))
        << topicsOf(out, "p/readings")[0].payload;
    ASSERT_EQ(topicsOf(out, "p/state").size(), 1u);
    EXPECT_EQ(topicsOf(out, "p/state")[0].payload.find("current_depth_m"), std::string::npos) << topicsOf(out, "p/state")[0].payload;
    EXPECT_EQ(suspectCount(out), "1");

    // A tick that brought only such a reading still says it, and the count waits its ten seconds.
    out = damagedTick({});
    ASSERT_EQ(topicsOf(out, "p/readings").size(), 1u);
    EXPECT_NE(topicsOf(out, "p/readings")[0].payload.find(R"(,"suspect":{"current_depth_m":[1315.25]}})"), std::string::npos);
    EXPECT_EQ(topicsOf(out, "p/readings")[0].payload.find("target_depth_m"), std::string::npos);
    EXPECT_TRUE(topicsOf(out, "p/current_depth_m").empty());
    EXPECT_EQ(suspectCount(out), std::nullopt);
    steady += sub::Publisher::kSuspectsInterval;
    publisher.onTick(tick({}));
    EXPECT_EQ(suspectCount(queue.take()), "2");
}

// ---- the queue's bounds

MqttMessage reading(const std::string& payload) { return {Kind::Reading, "p/readings", payload, 1, false}; }
MqttMessage logLine(const std::string& payload) { return {Kind::Log, "p/log", payload, 1, false}; }
MqttMessage value(const std::string& topic, const std::string& payload) { return {Kind::Value, topic, payload, 0, true}; }

std::vector<std::string> payloadsOf(const std::vector<MqttMessage>& messages)
{
    std::vector<std::string> out;
    for (const MqttMessage& m : messages) out.push_back(m.payload);
    return out;
}

TEST(Queue, RetainedTopicKeepsOnlyItsLatestValue)
{
    sub::PublishQueue queue;
    queue.push({value("p/a", "1"), value("p/b", "1")});
    queue.push({value("p/a", "2")});
    EXPECT_EQ(queue.take(), (std::vector<MqttMessage>{value("p/a", "2"), value("p/b", "1")}));
    EXPECT_TRUE(queue.take().empty());
    queue.resendRetained();
    EXPECT_EQ(queue.take(), (std::vector<MqttMessage>{value("p/a", "2"), value("p/b", "1")}));
}

TEST(Queue, KeepsTheLastThousandLogLinesAndCountsTheDropped)
{
    sub::PublishQueue queue;
    for (int i = 0; i < 1005; ++i) queue.push({logLine(std::to_string(i))});
    const auto out = queue.take();
    ASSERT_EQ(out.size(), sub::PublishQueue::kMaxLogLines);
    EXPECT_EQ(out.front().payload, "5");
    EXPECT_EQ(out.back().payload, "1004");
    EXPECT_EQ(queue.droppedLogLines(), 5u);
    EXPECT_EQ(queue.droppedReadings(), 0u);
}

// A reading of `bytes` bytes of topic and payload, its payload starting with `name`.
MqttMessage readingOf(std::size_t bytes, const std::string& name)
{
    MqttMessage m = reading(name);
    m.payload.resize(bytes - m.topic.size(), ' ');
    return m;
}

// Readings go with QoS 1 as the log does: what they are decides how they are kept, by their bytes.
TEST(Queue, KeepsTheLatestReadingsByTheirBytesAndCountsTheDropped)
{
    sub::PublishQueue queue;
    constexpr std::size_t kEach = 1024, kFit = sub::PublishQueue::kMaxReadingsBytes / kEach;
    for (std::size_t i = 0; i < kFit + 7; ++i) queue.push({readingOf(kEach, std::to_string(i))});
    const auto out = queue.take();
    ASSERT_EQ(out.size(), kFit);
    EXPECT_EQ(out.front().payload.substr(0, 2), "7 ");
    EXPECT_EQ(queue.droppedReadings(), 7u);
    EXPECT_EQ(queue.droppedLogLines(), 0u);
}

// Ten full readings a second, each as large as a tick can make it, fill the queue only long
// after the longest wait between two tries: a broker back after minutes finds them all.
TEST(Queue, ReadingsKeptOutlastTheLongestRetryManyTimes)
{
    sub::PublishQueue queue;
    sub::Publisher publisher("subconsole/a-host-name-of-thirty-characters", queue);
    publisher.begin({"20261222T081428.077Z-5d1f09a2", std::chrono::system_clock::now(), "/dev/ttyUSB0", sub::RunInfo::Mode::Live});
    std::vector<sub::Reading> all;
    for (const Field f : sub::allFields()) all.push_back({f, -32768, 1});
    sub::TickReport report{1, sub::SteadyClock::now(), {}, all, {std::chrono::hours(99), std::chrono::system_clock::now()}};
    for (int i = 0; i < 1000; ++i) publisher.onTick(report); // a seq of four digits
    std::size_t largest = 0;
    for (const MqttMessage& m : queue.take())
        if (m.kind == Kind::Reading) largest = std::max(largest, m.topic.size() + m.payload.size());
    const double seconds = double(sub::PublishQueue::kMaxReadingsBytes) / (10.0 * double(largest));
    EXPECT_GT(seconds, 8 * std::chrono::duration<double>(sub::PublishLoop::kLongestRetry).count()) << largest << " bytes";
}

TEST(Queue, GivenBackGoAheadOfNewerOnesInTheirOrderWithinTheBounds)
{
    sub::PublishQueue queue;
    queue.push({reading("r3"), logLine("l2")});
    queue.giveBack({reading("r1"), logLine("l1"), reading("r2")});
    EXPECT_EQ(payloadsOf(queue.take()), (std::vector<std::string>{"r1", "r2", "r3", "l1", "l2"}));
}

// What the queue drops is what no watcher has: a reading given back may have reached the broker
// before its connection went (a broker that hung reads what waited in its socket once it wakes),
// so room is made among those that never left the console.
TEST(Queue, DroppedAreThoseThatNeverLeftSoTheirCountIsWhatIsMissing)
{
    sub::PublishQueue queue;
    constexpr std::size_t kEach = 1024, kFit = sub::PublishQueue::kMaxReadingsBytes / kEach;
    queue.giveBack({readingOf(kEach, "sent1"), readingOf(kEach, "sent2")});
    for (std::size_t i = 0; i < kFit; ++i) queue.push({readingOf(kEach, "new" + std::to_string(i) + " ")});
    EXPECT_EQ(queue.droppedReadings(), 2u);
    auto out = queue.take();
    ASSERT_EQ(out.size(), kFit);
    EXPECT_EQ(out[0].payload.substr(0, 6), "sent1 ");
    EXPECT_EQ(out[1].payload.substr(0, 6), "sent2 ");
    EXPECT_EQ(out[2].payload.substr(0, 5), "new2 ") << "the oldest of those that never left went";

    // Given back into a full queue: one that never left makes room for it.
    for (std::size_t i = 0; i < kFit; ++i) queue.push({readingOf(kEach, "new")});
    queue.giveBack({readingOf(kEach, "old")});
    EXPECT_EQ(queue.droppedReadings(), 3u);
    EXPECT_EQ(queue.take().front().payload.substr(0, 4), "old ");

    // Full of readings that have all left once, the oldest goes.
    std::vector<MqttMessage> sent;
    for (std::size_t i = 0; i < kFit; ++i) sent.push_back(readingOf(kEach, "sent" + std::to_string(i) + " "));
    queue.giveBack(sent);
    queue.push({readingOf(kEach, "newest")});
    out = queue.take();
    EXPECT_EQ(out.front().payload.substr(0, 6), "sent1 ");
    EXPECT_EQ(out.back().payload.substr(0, 6), "newest");
}

TEST(Queue, TellsWhenMessagesWaitWhereNoneDid)
{
    int told = 0;
    sub::PublishQueue queue([&] { ++told; });
    queue.push({reading("1")});
    queue.push({reading("2")});
    EXPECT_EQ(told, 1);
    queue.take();
    queue.push({value("p/a", "1")});
    EXPECT_EQ(told, 2);
}

// ---- what the broker may send the console

using Bytes = std::vector<std::uint8_t>;

Bytes packet(int first, Bytes body = {})
{
    Bytes out{static_cast<std::uint8_t>(first)};
    std::size_t length = body.size();
    do {
        std::uint8_t b = length & 0x7F;
        length >>= 7;
        if (length) b |= 0x80;
        out.push_back(b);
    } while (length);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes joined(std::initializer_list<std::pair<int, Bytes>> parts)
{
    Bytes out;
    for (const auto& [n, bytes] : parts)
        for (int i = 0; i < n; ++i) out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

const Bytes kConnect = packet(0x10, Bytes(20, 0));
const Bytes kConnack = packet(0x20, {0, 0});
const Bytes kQos1Publish = packet(0x32, {0, 1, 'x', 0, 7, 'v'});
const Bytes kQos0Publish = packet(0x30, {0, 1, 'x', 'v'});
const Bytes kPuback = packet(0x40, {0, 7});
const Bytes kPingreq = packet(0xC0);
const Bytes kPingresp = packet(0xD0);

struct GuardCase {
    const char* name;
    Bytes sent, received;
    const char* verdict; // a part of the reason, or nullptr: let through
};

const GuardCase kGuardCases[] = {
    {"AnswersToWhatWasAskedPass", joined({{1, kConnect}, {2, kQos1Publish}, {1, kQos0Publish}, {2, kPingreq}}),
     joined({{1, kConnack}, {2, kPuback}, {2, kPingresp}}), nullptr},
    {"AFewUnaskedAnswersAreForgiven", joined({{1, kConnect}}), joined({{1, kConnack}, {3, kPingresp}}), nullptr},
    {"MoreUnaskedAnswersAreNot", joined({{1, kConnect}, {1, kPingreq}}), joined({{1, kConnack}, {5, kPingresp}}),
     "4 packets the console never asked for (the last a PINGRESP)"},
    // Which message an acknowledgement is for the connection judges by its id (MqttConnection).
    {"AcknowledgementsGoToTheConnectionToJudge", joined({{1, kConnect}, {3, kQos0Publish}}),
     joined({{1, kConnack}, {4, kPuback}}), nullptr},
    {"PublishIsRefusedAtOnce", joined({{1, kConnect}}), joined({{1, kConnack}, {1, packet(0x30, {0, 1, 'x'})}}),
     "subscribes to nothing"},
    {"OversizedPacketIsRefusedByItsHeaderAlone", joined({{1, kConnect}}),
     joined({{1, kConnack}, {1, Bytes{0x20, 0xA1, 0x9C, 0x01}}}), "of 20005 bytes, more than the 16384"},
    {"RemainingLengthOfFiveBytesIsMalformed", joined({{1, kConnect}}), Bytes{0x20, 0x80, 0x80, 0x80, 0x80, 0x01},
     "malformed"},
    {"DisconnectMayComeAnyTime", joined({{1, kConnect}}), joined({{1, kConnack}, {1, packet(0xE0, {0x8B, 0})}}),
     nullptr},
};

class Guard : public testing::TestWithParam<GuardCase> {};

// The packets in `bytes`, whole, as the broker sent them.
std::vector<Bytes> packetsIn(Bytes bytes)
{
    std::vector<Bytes> out;
    while (!bytes.empty()) {
        std::size_t length = 0, at = 1;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t b = bytes.at(at++);
            length |= static_cast<std::size_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(at + length);
        out.emplace_back(bytes.begin(), end);
        bytes.erase(bytes.begin(), end);
    }
    return out;
}

TEST_P(Guard, LetsThroughOrSaysWhy)
{
    for (const bool byteByByte : {false, true}) {
        SCOPED_TRACE(byteByByte ? "a byte at a time" : "all at once");
        sub::InboundGuard guard;
        guard.sent(GetParam().sent);
        std::optional<std::string> verdict;
        std::vector<sub::InboundGuard::Packet> packets;
        if (byteByByte)
            for (const std::uint8_t b : GetParam().received) verdict = guard.received({&b, 1}, packets);
        else
            verdict = guard.received(GetParam().received, packets);
        if (!GetParam().verdict) {
            EXPECT_FALSE(verdict) << *verdict;
            // Each handed on whole, as it came.
            std::vector<Bytes> handed;
            for (const auto& p : packets) {
                Bytes whole = packet((static_cast<int>(p.type) << 4) | p.flags, p.body);
                handed.push_back(whole);
            }
            EXPECT_EQ(handed, packetsIn(GetParam().received));
            continue;
        }
        ASSERT_TRUE(verdict);
        EXPECT_NE(verdict->find(GetParam().verdict), std::string::npos) << *verdict;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Guard, testing::ValuesIn(kGuardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the publishing thread's loop

using Outcome = sub::BrokerConnection::Outcome;

struct FakeConnection : sub::BrokerConnection {
    Result connect() override
    {
        ++connects;
        if (dropAfterConnect) lost = false;
        return answers.empty() ? Result{} : answers[std::min(connects, answers.size()) - 1];
    }
    std::vector<int> publish(std::span<const MqttMessage> messages) override
    {
        ++batches;
        std::vector<int> ids;
        if (lost) return ids;
        for (const MqttMessage& m : messages) {
            published.push_back(m);
            ids.push_back(m.qos > 0 ? ++lastId : 0);
            if (m.qos > 0 && answer) acknowledgements.push_back({lastId, *answer});
        }
        return ids;
    }
    Result serve(std::chrono::milliseconds wait, bool wakeForMessages) override
    {
        serves.push_back({wait, wakeForMessages});
        if (duringServe) duringServe();
        if (serveAnswer) return *serveAnswer;
        if (dropAfterConnect) lost = true;
        return lost ? Result{Outcome::Away, "lost"} : Result{};
    }
    std::vector<Acknowledgement> takeAcknowledgements() override { return std::exchange(acknowledgements, {}); }
    void close(std::chrono::milliseconds) override { closed = true; }

    std::vector<Result> answers; // what each connect answers; the last one from then on
    std::size_t connects = 0;
    bool lost = false;
    bool dropAfterConnect = false; // a broker that lets the console in and drops it at once
    std::optional<int> answer = 0; // what the broker acknowledges each QoS 1 message with; nullopt: nothing
    bool closed = false;
    int lastId = 0;
    std::size_t batches = 0;
    std::vector<MqttMessage> published;
    std::vector<Acknowledgement> acknowledgements;
    std::vector<std::pair<std::chrono::milliseconds, bool>> serves;
    std::function<void()> duringServe;
    std::optional<Result> serveAnswer;
};

class Loop : public testing::Test {
protected:
    // Turns, each at the time the last one asked for: the delays asked for.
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
    std::size_t saidWith(const std::string& part) const
    {
        return static_cast<std::size_t>(
            std::count_if(said.begin(), said.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; }));
    }
    sub::PublishQueue queue;
    FakeConnection connection;
    std::vector<std::string> said, notes;
    double random = 0.9999999; // the jitter: the full delay
    sub::PublishLoop loop{queue,
                          connection,
                          "broker:1883",
                          [this](const std::string& s) { said.push_back(s); },
                          [this](const std::string& s) { notes.push_back(s); },
                          [this] { return random; }};
    sub::PublishLoop::Clock::time_point now{};
};

TEST_F(Loop, RetriesWithGrowingDelaysUpToThirtySecondsAndSaysSoOnce)
{
    connection.answers = {{Outcome::Away, "Connection refused"}};
    EXPECT_EQ(delaysOfTurns(8), (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms, 8000ms, 16000ms,
                                                                         30000ms, 30000ms, 30000ms}));
    EXPECT_EQ(connection.connects, 8u);
    EXPECT_EQ(said, (std::vector<std::string>{
                        "the MQTT broker broker:1883 is away (Connection refused); the console goes on without it and tries again"}));
}

// A hundred consoles that lost one broker come back to it spread over half of each delay,
// not in the same second.
TEST_F(Loop, EachDelayIsSpreadOverItsSecondHalf)
{
    connection.answers = {{Outcome::Away, "x"}};
    random = 0.0;
    EXPECT_EQ(delaysOfTurns(3), (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms}));
    random = 0.5;
    EXPECT_EQ(delaysOfTurns(1), (std::vector<std::chrono::milliseconds>{6000ms}));
}

TEST_F(Loop, RefusalIsSaidOnceWithItsReason)
{
    connection.answers = {{Outcome::Refused, "not authorised"}};
    delaysOfTurns(5);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("refused the console: not authorised"), std::string::npos) << said[0];
}

// A broker that lets the console in and drops it at once (122 lines a minute, and a retry
// each second, before): one line, and the delays go on growing.
TEST_F(Loop, BrokerThatDropsTheConsoleAtOnceIsOneOutageWithGrowingDelays)
{
    connection.dropAfterConnect = true;
    EXPECT_EQ(delaysOfTurns(8), (std::vector<std::chrono::milliseconds>{0ms, 1000ms, 0ms, 2000ms, 0ms, 4000ms, 0ms, 8000ms}));
    EXPECT_EQ(saidWith("is away (lost)"), 1u);
    EXPECT_EQ(saidWith("is back"), 0u);
}

TEST_F(Loop, AcknowledgedMessageMakesTheBrokerBackAndTheDelaysStartAfresh)
{
    connection.answers = {{Outcome::Away, "x"}, {Outcome::Away, "x"}, {}};
    EXPECT_EQ(delaysOfTurns(2), (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
    connection.answer = std::nullopt; // up, and not yet answering
    delaysOfTurns(1);
    EXPECT_EQ(saidWith("is back"), 0u) << "up is not yet back";
    connection.answer = 0;
    queue.push({reading("r")});
    now += 1s;
    delaysOfTurns(1);
    EXPECT_EQ(saidWith("is back"), 1u);
    connection.lost = true;
    delaysOfTurns(1);
    EXPECT_EQ(delaysOfTurns(1), (std::vector<std::chrono::milliseconds>{1000ms})) << "the first delay again";
}

TEST_F(Loop, ConnectionUpTenSecondsMakesTheBrokerBackWithoutTraffic)
{
    connection.answers = {{Outcome::Away, "x"}, {}};
    delaysOfTurns(2);
    now += sub::PublishLoop::kSteadyAfter - 1ms;
    loop.turn(now);
    EXPECT_EQ(saidWith("is back"), 0u);
    now += 1ms;
    loop.turn(now);
    EXPECT_EQ(saidWith("is back"), 1u);
}

// One that acknowledges and then floods would otherwise be "back" at each acknowledgement.
TEST_F(Loop, BrokerThatMisbehavedProvesNothingByAcknowledging)
{
    connection.serveAnswer = {Outcome::Misbehaved, "it sent a PUBLISH"};
    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < 6; ++i) {
        queue.push({reading("r")});
        delays.push_back(delaysOfTurns(1).front());
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{0ms, 1000ms, 0ms, 2000ms, 0ms, 4000ms}));
    EXPECT_EQ(said, (std::vector<std::string>{"the MQTT broker broker:1883 was dropped: it sent a PUBLISH; the "
                                              "console goes on without it and tries again"}));
}

TEST_F(Loop, UnacknowledgedMessagesGoAgainAfterAReconnectAheadOfNewerOnes)
{
    connection.answer = std::nullopt; // the broker takes them and goes before it answers
    queue.push({reading("r1"), logLine("l1")});
    queue.push({reading("r2")});
    loop.turn(now);
    EXPECT_EQ(payloadsOf(connection.published), (std::vector<std::string>{"r1", "r2", "l1"}));
    connection.lost = true;
    now += 1s;
    loop.turn(now);
    queue.push({reading("r3"), logLine("l2")});
    connection.lost = false;
    connection.answer = 0;
    connection.published.clear();
    now += 1s;
    loop.turn(now);
    EXPECT_EQ(payloadsOf(connection.published), (std::vector<std::string>{"r1", "r2", "r3", "l1", "l2"}));
    connection.lost = true;
    now += 1s;
    loop.turn(now);
    connection.lost = false;
    connection.published.clear();
    now += 2s;
    loop.turn(now);
    EXPECT_TRUE(connection.published.empty()) << "what was acknowledged does not go again";
}

// A broker that takes messages and never answers (or answers slower than they come): what
// waits for its answer stays bounded, and the queue's own bounds drop the oldest readings.
TEST_F(Loop, BrokerThatNeverAnswersHoldsNoMoreThanItsInFlightBound)
{
    connection.answer = std::nullopt;
    // Readings of 10 KiB: the queue's bound holds 20 s of them.
    for (int second = 0; second < 60; ++second) {
        for (int tick = 0; tick < 10; ++tick) queue.push({readingOf(10240, "r" + std::to_string(second * 10 + tick) + " ")});
        loop.turn(now);
        now += 1s;
    }
    EXPECT_LT(connection.published.size(), sub::PublishLoop::kMostInFlight + 10) << "taken from the queue regardless";
    EXPECT_GT(queue.droppedReadings(), 0u);
    // Once the broker answers, the newest readings come, and the next batch follows.
    connection.answer = 0;
    connection.acknowledgements.clear();
    connection.lost = true;
    loop.turn(now);
    connection.lost = false;
    connection.published.clear();
    now += 2s;
    loop.turn(now);
    ASSERT_FALSE(connection.published.empty());
    EXPECT_EQ(connection.published.back().payload.substr(0, 5), "r599 ");
}

// What the status log says of the readings the queue had to drop is what kept them: a broker
// away, refusing, dropped for breaking the protocol, or connected and leaving them unanswered.
struct DropCase {
    const char* name;
    std::optional<sub::BrokerConnection::Result> connect; // nullopt: connected, and never answering
    const char* note;
};

const DropCase kDropCases[] = {
    {"BrokerAway", sub::BrokerConnection::Result{Outcome::Away, "x"}, "MQTT服务器长时间未连接，部分读数未能发布"},
    {"BrokerRefusing", sub::BrokerConnection::Result{Outcome::Refused, "x"}, "MQTT服务器拒绝连接，部分读数未能发布"},
    {"BrokerDropped", sub::BrokerConnection::Result{Outcome::Misbehaved, "x"},
     "MQTT服务器违反协议，连接已断开，部分读数未能发布"},
    {"BrokerLeavingThemUnanswered", std::nullopt, "MQTT服务器长时间未确认，部分读数未能发布"},
};

class DroppedReadings : public Loop, public testing::WithParamInterface<DropCase> {};

TEST_P(DroppedReadings, AreSaidOnceWithWhatKeptThem)
{
    if (GetParam().connect) connection.answers = {*GetParam().connect};
    else connection.answer = std::nullopt;
    sub::Publisher publisher("p", queue);
    sub::Tick ticks = 0;
    // Until the queue's bytes are full: minutes of readings.
    for (int second = 0; second < 5000 && queue.droppedReadings() == 0; ++second) {
        for (int t = 0; t < 10; ++t) {
            const sub::Reading readings[] = {{Field::CurrentDepth, static_cast<sub::Hundredths>(++ticks), ticks}};
            const auto since = std::chrono::milliseconds(100 * ticks);
            publisher.onTick({ticks, sub::TimePoint{} + since, {}, readings, {since, std::chrono::system_clock::now()}});
        }
        loop.turn(now);
        now += 1s;
    }
    EXPECT_GT(queue.droppedReadings(), 0u);
    EXPECT_EQ(publisher.takeNotes(), std::vector<std::string>{GetParam().note});
}

INSTANTIATE_TEST_SUITE_P(Cases, DroppedReadings, testing::ValuesIn(kDropCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A PINGRESP or an acknowledgement ends the connection's wait early; the next batch waits
// for its second all the same (1.10 batches a second, and up to seven single sends in a row
// during a self-test, before).
TEST_F(Loop, AtMostOneBatchASecondWhateverTheBrokerSends)
{
    int lines = 0;
    connection.duringServe = [&] {
        now += 10ms; // something came from the broker
        if (now.time_since_epoch() % 100ms == 0ms) queue.push({logLine("自检 " + std::to_string(++lines))});
    };
    while (now < sub::PublishLoop::Clock::time_point{} + 10s) loop.turn(now);
    EXPECT_EQ(lines, 100);
    EXPECT_LE(connection.batches, 11u);
    EXPECT_GE(connection.published.size(), 90u) << "none lost for it";
}

TEST_F(Loop, TurnThatSentHoldsTheNextOffAndOneWithNothingWaitsForMessages)
{
    queue.push({reading("r")});
    loop.turn(now);
    now += 400ms;
    queue.push({reading("r")});
    loop.turn(now);
    now += 600ms;
    loop.turn(now);
    now += 1s;
    loop.turn(now);
    EXPECT_EQ(connection.serves, (std::vector<std::pair<std::chrono::milliseconds, bool>>{
                                     {sub::PublishLoop::kBatchInterval, false}, {600ms, false},
                                     {sub::PublishLoop::kBatchInterval, false}, {sub::PublishLoop::kServeWait, true}}));
    EXPECT_EQ(connection.batches, 2u);
}

TEST_F(Loop, RefusedMessageIsSaidOnceNotedOnceAndNotSentAgain)
{
    connection.answer = 0x87;
    queue.push({reading("r1"), logLine("l1")});
    loop.turn(now);
    now += 1s;
    queue.push({reading("r2")});
    loop.turn(now);
    EXPECT_EQ(said, (std::vector<std::string>{"the MQTT broker broker:1883 refuses what the console publishes on "
                                              "p/readings: Not authorized (0x87); such messages are dropped"}));
    EXPECT_EQ(notes, std::vector<std::string>{"MQTT服务器拒绝发布：未授权"});
    connection.published.clear();
    connection.lost = true;
    now += 1s;
    loop.turn(now);
    connection.lost = false;
    now += 2s;
    loop.turn(now);
    EXPECT_TRUE(connection.published.empty()) << "a refused message is answered, not lost";
}

TEST_F(Loop, BrokerBackGetsTheRetainedValuesTheKeptLogAndHowManyWereDropped)
{
    queue.push({value("p/a", "1")});
    loop.turn(now);
    EXPECT_EQ(connection.published, (std::vector<MqttMessage>{value("p/a", "1")}));

    connection.lost = true;
    queue.push({reading("r")});
    now += 1s;
    loop.turn(now);
    for (std::size_t i = 0; i < sub::PublishQueue::kMaxLogLines + 3; ++i) queue.push({logLine("line")});
    connection.lost = false;
    connection.published.clear();
    now += 1s;
    loop.turn(now);

    ASSERT_EQ(connection.published.size(), 2 + sub::PublishQueue::kMaxLogLines);
    EXPECT_EQ(connection.published[0], value("p/a", "1")) << "a restarted broker has lost it";
    EXPECT_EQ(connection.published[1], reading("r"));
    EXPECT_EQ(said.size(), 3u);
    EXPECT_NE(said[1].find("is back"), std::string::npos) << said[1];
    EXPECT_EQ(said[2], "3 older status log lines were dropped while the MQTT broker was away");
}

TEST_F(Loop, ConsoleEndingWhileTheBrokerIsAwaySaysHowManyLogLinesWereDropped)
{
    connection.answers = {{Outcome::Away, "x"}};
    loop.turn(now);
    for (std::size_t i = 0; i < sub::PublishQueue::kMaxLogLines + 2; ++i) queue.push({logLine("line")});
    loop.finish(now);
    EXPECT_EQ(said.back(), "2 older status log lines were dropped while the MQTT broker was away");
    EXPECT_FALSE(connection.closed);
}

TEST_F(Loop, FinishSendsWhatWaitsAndClosesOnlyWhenTheBrokerIsThere)
{
    loop.turn(now);
    queue.push({sub::linkMessage("p", sub::LinkState::Offline)});
    loop.finish(now);
    EXPECT_EQ(connection.published.back(), sub::linkMessage("p", sub::LinkState::Offline));
    EXPECT_TRUE(connection.closed);
}

} // namespace
