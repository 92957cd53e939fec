// SPDX-License-Identifier: GPL-3.0-or-later
// The console publishing a simulated dive to a real mosquitto that the test starts, watched
// by a subscriber of the test's own: the values the window shows, the retained ones for a late
// watcher, a refused password, a broker that stalls, dies and comes back, a killed console.
#include "broker.h"
#include "endtoend.h"
#include "stderrcapture.h"

#include "mqtt/mqttpublishing.h"
#include "telemetry/fieldtable.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <tuple>
#include <set>
#include <thread>

namespace {

std::string text(const QString& s) { return s.toStdString(); }

// The console executable on the simulator, publishing with `args`.
class ConsoleProcess {
public:
    ConsoleProcess(const Simulator& sim, QStringList args, const QString& password = kPilotPassword)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("SUBCONSOLE_MQTT_PASSWORD", password);
        process_.setProcessEnvironment(env);
        process_.start(SUBCONSOLE_EXECUTABLE, QStringList{"--port", sim.device(), "--record", recording_.path()} + args);
        process_.waitForStarted(5000);
    }
    ~ConsoleProcess() { end(); }

    void end()
    {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        process_.waitForFinished(10000);
    }
    void signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
    void killHard()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    QString errors()
    {
        errors_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return errors_;
    }
    bool running() const { return process_.state() == QProcess::Running; }
    // The recording's status log, a line each.
    QStringList recordedLog() const
    {
        const QStringList logs = QDir(recording_.path()).entryList({"*-log.txt"});
        if (logs.isEmpty()) return {};
        QFile f(QDir(recording_.path()).filePath(logs.first()));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // The time_ms of every row of the recording's CSV.
    std::vector<long> recordedTimes() const
    {
        std::vector<long> times;
        const QStringList csv = QDir(recording_.path()).entryList({"*.csv"});
        if (csv.isEmpty()) return times;
        QFile f(QDir(recording_.path()).filePath(csv.first()));
        f.open(QIODevice::ReadOnly);
        f.readLine(); // the heading
        while (!f.atEnd()) times.push_back(QString::fromUtf8(f.readLine()).section(',', 0, 0).toLong());
        return times;
    }

private:
    QTemporaryDir recording_;
    QProcess process_;
    QString errors_;
};

long longestGap(const std::vector<long>& times)
{
    long gap = 0;
    for (std::size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
    return gap;
}

long readingsTime(const std::string& json)
{
    return static_cast<long>(QJsonDocument::fromJson(QByteArray::fromStdString(json)).object()["time_ms"].toDouble());
}

QString url(const TestBroker& broker, const char* prefix)
{
    return QString("mqtt://pilot@127.0.0.1:%1/%2").arg(broker.port).arg(prefix);
}

// The number a field shows: " .75" and " 45%" as the plain numbers published.
double shownNumber(QString field)
{
    if (field.endsWith('%')) field.chop(1);
    return field.trimmed().toDouble();
}

// The publishing of a console on the simulator's line, in this process.
sub::MqttSettings settingsFor(const TestBroker& broker, const char* prefix,
                              std::optional<sub::MqttVersion> version = std::nullopt)
{
    return {{false, "pilot", "127.0.0.1", broker.port, prefix}, kPilotPassword, "", version};
}

// What the console publishes, in each protocol a broker speaks.
class BrokerIn : public testing::TestWithParam<sub::MqttVersion> {
protected:
    bool v5() const { return GetParam() == sub::MqttVersion::V5; }
    sub::MqttSettings settingsFor(const TestBroker& broker, const char* prefix) const
    {
        return ::settingsFor(broker, prefix, GetParam());
    }
};

INSTANTIATE_TEST_SUITE_P(Mqtt, BrokerIn, testing::Values(sub::MqttVersion::V5, sub::MqttVersion::V311),
                         [](const auto& info) { return info.param == sub::MqttVersion::V5 ? "5" : "311"; });

TEST(Broker, BadSettingsAreAUsageErrorBeforeThePortOpens)
{
    QTemporaryDir dir;
    const QString open = dir.filePath("open"), missing = dir.filePath("missing");
    QFile f(open);
    f.open(QIODevice::WriteOnly);
    f.write("s3cret\n");
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    const struct {
        const char* name;
        QStringList args;
        const char* said;
        bool alone = false; // said in one line, without the help
    } cases[] = {
        {"bad URL", {"--mqtt", "http://broker"}, "mqtt://"},
        {"password in the URL", {"--mqtt", "mqtt://pilot:pw@broker"},
         "subconsole: --mqtt: no password in the broker URL: give it in SUBCONSOLE_MQTT_PASSWORD or --mqtt-password-file\n", true},
        {"password file open to the group", {"--mqtt", "mqtt://pilot@broker", "--mqtt-password-file", open}, "chmod 600"},
        {"password file missing", {"--mqtt", "mqtt://pilot@broker", "--mqtt-password-file", missing}, "cannot read"},
        {"CA file missing", {"--mqtt", "mqtts://pilot@broker", "--mqtt-ca", missing}, "cannot read the CA file"},
    };
    for (const auto& c : cases) {
        QProcess console;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("SUBCONSOLE_MQTT_PASSWORD");
        console.setProcessEnvironment(env);
        console.start(SUBCONSOLE_EXECUTABLE, QStringList{"--port", dir.filePath("no-such-port")} + c.args);
        ASSERT_TRUE(console.waitForFinished(10000)) << c.name;
        const QString err = QString::fromLocal8Bit(console.readAllStandardError());
        EXPECT_EQ(console.exitCode(), 2) << c.name << ": " << text(err);
        EXPECT_TRUE(c.alone ? err == c.said : err.contains(c.said)) << c.name << ": " << text(err);
        EXPECT_FALSE(err.contains(QString::fromUtf8("串口"))) << c.name << ": the port was opened";
    }
}

TEST_P(BrokerIn, DiveOverTlsArrivesWithTheValuesTheWindowShows)
{
    TestBroker broker;
    Subscriber watcher(broker, "dive/tls");
    Simulator sim({});
    sub::MqttSettings settings{{true, "pilot", "localhost", broker.tlsPort, "dive/tls"}, kPilotPassword,
                               text(broker.caFile()), GetParam()};
    ConsoleOnSimulator console(sim.device(), ConsoleOnSimulator::Reconnect::No, {},
                               std::make_unique<sub::MqttPublishing>(settings));
    ASSERT_TRUE(console.loaded);
    ASSERT_TRUE(waitFor([&] { return watcher.latest("dive/tls/link") == "live"; }, 5000));

    console.setTargetDepth("12.5");
    ASSERT_TRUE(waitFor([&] { return console.field(sub::Field::TargetDepth) == "12.5" && console.field(sub::Field::CurrentDepth).toDouble() >= 0.5; }, 5000));
    const QStringList shown = console.fields();

    // Each value the window shows was published in the readings, tick by tick, under its
    // field's key; each field's own topic holds a value the readings carried.
    const auto published = [&](sub::Field f, double value) {
        const QString key = QString::fromUtf8(sub::rowOf(f).key.data(), static_cast<qsizetype>(sub::rowOf(f).key.size()));
        for (const auto& m : watcher.on("dive/tls/readings")) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object();
            if (o.contains(key) && o[key].toDouble() == value) return true;
        }
        return false;
    };
    for (const sub::Field f : sub::allFields()) {
        const double shownValue = shownNumber(shown[static_cast<int>(sub::indexOf(f))]);
        EXPECT_TRUE(waitFor([&] { return published(f, shownValue); }, 3000))
            << sub::rowOf(f).key << " never published " << shownValue;
        const auto latest = watcher.latest(sub::fieldTopic("dive/tls", f));
        ASSERT_TRUE(latest) << sub::rowOf(f).key;
        EXPECT_TRUE(published(f, std::stod(*latest))) << sub::rowOf(f).key << " " << *latest;
    }
    EXPECT_EQ(watcher.latest("dive/tls/target_depth_m"), "12.5");
    // The status log, addition by addition.
    EXPECT_TRUE(waitFor(
        [&] {
            std::string log;
            for (const auto& m : watcher.on("dive/tls/log"))
                log += QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object()["text"].toString().toStdString();
            return log == text(console.log());
        },
        3000))
        << text(console.log());
    // The last that carried a current depth: a tick without its record leaves it out.
    auto readings = watcher.on("dive/tls/readings");
    std::erase_if(readings, [](const auto& m) { return m.payload.find("current_depth_m") == std::string::npos; });
    ASSERT_FALSE(readings.empty());
    const QJsonObject last = QJsonDocument::fromJson(QByteArray::fromStdString(readings.back().payload)).object();
    EXPECT_TRUE(last["time_ms"].isDouble() && last["wall_time"].isString() && last["current_depth_m"].isDouble())
        << readings.back().payload;
}

TEST_P(BrokerIn, RetainedValuesGreetALateWatcher)
{
    TestBroker broker;
    Simulator sim({});
    const sub::MqttSettings settings = settingsFor(broker, "dive/late");
    ConsoleOnSimulator console(sim.device(), ConsoleOnSimulator::Reconnect::No, {},
                               std::make_unique<sub::MqttPublishing>(settings));
    ASSERT_TRUE(waitFor([&] { return console.atRest(); }, 3000));
    {
        Subscriber early(broker, "dive/late");
        ASSERT_TRUE(waitFor([&] { return early.latest("dive/late/motor8_percent").has_value(); }, 3000));
    }

    Subscriber late(broker, "dive/late");
    EXPECT_TRUE(waitFor(
        [&] {
            for (const sub::Field f : sub::allFields()) {
                const auto all = late.on(sub::fieldTopic("dive/late", f));
                if (all.empty() || !all.front().retained) return false;
            }
            return !late.on("dive/late/link").empty() && late.on("dive/late/link").front().retained;
        },
        3000));
    EXPECT_EQ(late.on("dive/late/link").front().payload, "live");
    EXPECT_EQ(late.on("dive/late/current_depth_m").front().payload, "0");
    EXPECT_EQ(late.on("dive/late/motor1_percent").front().payload, "0");
}

TEST(Broker, WrongPasswordIsRefusedAndSaidOnceWhileTheConsoleGoesOn)
{
    TestBroker broker;
    Subscriber watcher(broker, "dive/refused");
    Simulator sim({});
    ConsoleProcess console(sim, {"--mqtt", url(broker, "dive/refused")}, "wrong");
    QTest::qWait(4500); // tries at 0, 1 and 3 s

    EXPECT_TRUE(console.running());
    EXPECT_EQ(console.errors().count("refused the console"), 1) << text(console.errors());
    // MQTT 5's reason, as the broker gave it.
    EXPECT_TRUE(console.errors().contains("refused the console: Not authorized")) << text(console.errors());
    EXPECT_GE(console.recordedTimes().size(), 30u) << "the recording went on";
    EXPECT_TRUE(watcher.messages().empty());
}

TEST(Broker, BrokerStalledKilledAndStartedAgainCostsTheTickNothingAndPublishingResumes)
{
    TestBroker broker;
    Simulator sim({});
    ConsoleProcess console(sim, {"--mqtt", url(broker, "dive/restart")});
    long lastBefore = 0;
    {
        Subscriber before(broker, "dive/restart");
        ASSERT_TRUE(waitFor([&] { return before.on("dive/restart/readings").size() >= 5; }, 5000)) << text(console.errors());

        broker.signal(SIGSTOP); // there, but answering nothing
        QTest::qWait(2500);
        broker.signal(SIGCONT);
        QTest::qWait(500);
        lastBefore = readingsTime(before.on("dive/restart/readings").back().payload);
    }
    broker.kill();
    QTest::qWait(3000);
    ASSERT_TRUE(broker.start());

    Subscriber after(broker, "dive/restart");
    EXPECT_TRUE(waitFor(
        [&] {
            const auto readings = after.on("dive/restart/readings");
            return !readings.empty() && readingsTime(readings.back().payload) > lastBefore + 3000;
        },
        15000))
        << text(console.errors());
    // The restarted broker kept nothing: the console gave it its retained values again, also
    // the link's, which no tick would have sent again (after what it stands for).
    EXPECT_TRUE(waitFor([&] { return after.latest("dive/restart/link") == "live"; }, 3000));
    Subscriber late(broker, "dive/restart");
    EXPECT_TRUE(waitFor([&] { return !late.on("dive/restart/link").empty(); }, 3000));
    ASSERT_FALSE(late.on("dive/restart/link").empty());
    EXPECT_EQ(late.on("dive/restart/link").front().payload, "live");
    EXPECT_TRUE(late.on("dive/restart/link").front().retained);

    console.end();
    EXPECT_TRUE(waitFor([&] { return after.latest("dive/restart/link") == "offline"; }, 3000));
    EXPECT_EQ(console.errors().count("is away"), 1) << text(console.errors());
    EXPECT_EQ(console.errors().count("is back"), 1) << text(console.errors());
    // The ticks kept their pace all through: a row each tick, never a stall.
    const std::vector<long> times = console.recordedTimes();
    ASSERT_GE(times.size(), 50u);
    EXPECT_GE(times.size(), static_cast<std::size_t>((times.back() - times.front()) / 100 * 95 / 100)) << "a row each tick";
    EXPECT_LT(longestGap(times), 400) << "the tick waited";
}

// The batches written while the broker hung, just before it died, come to the broker that
// replaced it: a hundred consoles on a restarted broker lost one at two of them, before.
TEST(Broker, BrokerRestartLosesNoReadingTheConsoleHandedOver)
{
    TestBroker broker;
    Simulator sim({});
    ConsoleProcess console(sim, {"--mqtt", url(broker, "dive/handed")});
    std::set<long> seen;
    long lastBefore = 0;
    {
        Subscriber before(broker, "dive/handed");
        ASSERT_TRUE(waitFor([&] { return before.on("dive/handed/readings").size() >= 5; }, 5000)) << text(console.errors());
        broker.signal(SIGSTOP); // what the console writes now waits, unanswered, in the broker's socket
        QTest::qWait(1500);
        for (const auto& m : before.on("dive/handed/readings")) seen.insert(readingsTime(m.payload));
        lastBefore = *seen.rbegin();
    }
    // The console held while the broker is replaced, so that the new one's watcher is there first.
    console.signal(SIGSTOP);
    broker.kill();
    ASSERT_TRUE(broker.start());
    Subscriber after(broker, "dive/handed");
    ASSERT_TRUE(after.subscribed());
    console.signal(SIGCONT);
    ASSERT_TRUE(waitFor(
        [&] {
            const auto readings = after.on("dive/handed/readings");
            return !readings.empty() && readingsTime(readings.back().payload) > lastBefore + 3000;
        },
        15000))
        << text(console.errors());
    for (const auto& m : after.on("dive/handed/readings")) seen.insert(readingsTime(m.payload));
    console.end();

    // The readings count their times from the publisher's start, the recording from its own:
    // the same ticks, a constant apart (give or take the millisecond each rounds off).
    const std::vector<long> recorded = console.recordedTimes();
    const auto published = [&](long t) { return seen.lower_bound(t - 1) != seen.end() && *seen.lower_bound(t - 1) <= t + 1; };
    long offset = 0;
    std::size_t best = 0;
    for (const long r : recorded) {
        const long candidate = *seen.begin() - r;
        const auto matched = static_cast<std::size_t>(
            std::count_if(recorded.begin(), recorded.end(), [&](long t) { return published(t + candidate); }));
        if (matched > best) std::tie(best, offset) = std::pair(matched, candidate);
    }
    std::vector<long> lost;
    for (const long r : recorded)
        if (r + offset >= *seen.begin() && r + offset <= lastBefore + 3000 && !published(r + offset)) lost.push_back(r + offset);
    EXPECT_TRUE(lost.empty()) << lost.size() << " readings never reached a broker, the first at " << lost.front()
                              << " ms; the last the first broker passed on was at " << lastBefore << " ms";
}


// The ACL lets the console write only under dive/: a broker drops what it forbids, and
// nothing said so before. Over 3.1.1 a broker has no way to say so.
TEST_P(BrokerIn, ForbiddenPrefixIsSaidOnceOnStderrAndInTheStatusLogNotes)
{
    TestBroker broker;
    StderrCapture err;
    auto publishing = begunPublishing(settingsFor(broker, "lake/forbidden"));
    auto now = sub::SteadyClock::now();
    std::vector<std::string> notes;
    for (int i = 0; i < 30; ++i) {
        const sub::Reading readings[] = {{sub::Field::CurrentDepth, i, static_cast<sub::Tick>(i)}};
        now += std::chrono::milliseconds(100);
        publishing->onTick({static_cast<sub::Tick>(i), now, {}, readings, stampOf(now)});
        if (i % 10 == 0) publishing->onLogAppended("系统自检:", stampOf(now));
        QTest::qWait(100);
        for (std::string& n : publishing->takeNotes()) notes.push_back(std::move(n));
    }
    publishing.reset();
    EXPECT_EQ(err.count("refuses what the console publishes on lake/forbidden/"), v5() ? 1u : 0u) << err.text();
    EXPECT_EQ(err.count("Not authorized (0x87)"), v5() ? 1u : 0u) << err.text();
    EXPECT_EQ(notes, v5() ? std::vector<std::string>{"MQTT服务器拒绝发布：未授权"} : std::vector<std::string>{});
}

// Mosquitto takes twenty QoS 1 messages in flight at a time: the kept log goes out as fast as
// the broker answers, not twenty to each of the publisher's batches.
TEST_P(BrokerIn, LogKeptWhileTheBrokerWasAwayGoesOutAsFastAsItIsAnswered)
{
    TestBroker broker;
    broker.kill();
    auto publishing = begunPublishing(settingsFor(broker, "dive/backlog"));
    for (int i = 0; i < 600; ++i) publishing->onLogAppended("电机" + std::to_string(i) + "自检成功！", {});
    ASSERT_TRUE(broker.start());
    Subscriber watcher(broker, "dive/backlog");
    ASSERT_TRUE(watcher.subscribed());
    // The dive goes on meanwhile, a tick's readings every 100 ms.
    QElapsedTimer since;
    since.start();
    auto now = sub::SteadyClock::now();
    for (sub::Tick tick = 1; watcher.on("dive/backlog/log").size() < 600 && since.elapsed() < 10000; ++tick) {
        const sub::Reading readings[] = {{sub::Field::CurrentDepth, 100, tick}};
        now += std::chrono::milliseconds(100);
        publishing->onTick({tick, now, {}, readings, stampOf(now)});
        QTest::qWait(100);
    }
    EXPECT_EQ(watcher.on("dive/backlog/log").size(), 600u);
    EXPECT_LT(since.elapsed(), 6000) << "a functional bound: the reconnect's delay and a second";
}

// A broker that takes packets of at most 200 bytes says so in its CONNACK: what does not fit
// is said, once, and the link and the run's topic (short) still reach a watcher.
TEST(Broker, PacketLimitOfTheBrokerIsSaidOnceAndTheLinkAndTheRunStillArrive)
{
    TestBroker broker("max_packet_size 200");
    Subscriber watcher(broker, "dive/small");
    ASSERT_TRUE(watcher.subscribed());
    StderrCapture err;
    std::vector<std::string> notes;
    {
        auto publishing = begunPublishing(settingsFor(broker, "dive/small"));
        auto now = sub::SteadyClock::now();
        std::vector<sub::Reading> readings;
        for (const sub::Field f : sub::allFields()) readings.push_back({f, 1234, 1});
        for (int i = 0; i < 20; ++i) {
            now += std::chrono::milliseconds(100);
            publishing->onTick({static_cast<sub::Tick>(i), now, {}, readings, stampOf(now)});
            QTest::qWait(100);
            for (std::string& n : publishing->takeNotes()) notes.push_back(std::move(n));
        }
        EXPECT_TRUE(waitFor([&] { return watcher.latest("dive/small/link") == "live"; }, 3000));
        publishing->end("退出", stampOf(now));
    }
    EXPECT_TRUE(waitFor([&] { return watcher.latest("dive/small/link") == "offline"; }, 3000));
    EXPECT_EQ(err.count("takes packets of at most 200 bytes"), 1u) << err.text();
    EXPECT_NE(err.text().find("dive/small/readings"), std::string::npos) << err.text();
    EXPECT_TRUE(watcher.on("dive/small/readings").empty());
    ASSERT_TRUE(watcher.latest("dive/small/run"));
    EXPECT_NE(watcher.latest("dive/small/run")->find("\"state\":\"ended\""), std::string::npos) << *watcher.latest("dive/small/run");
    const QJsonObject run = QJsonDocument::fromJson(QByteArray::fromStdString(*watcher.latest("dive/small/run"))).object();
    EXPECT_GE(run["dropped_readings"].toInt(), 10) << "counted as dropped: " << *watcher.latest("dive/small/run");
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                            [](const std::string& n) { return n.starts_with("MQTT服务器只接受200字节以内的报文"); }),
              1);
}

TEST(Broker, TlsFailureSaysWhatFailed)
{
    TestBroker broker;
    const struct {
        const char* name;
        int port;
        QString ca;
        const char* said;
    } cases[] = {
        {"expired", broker.expiredTlsPort, broker.caFile(), "the broker's certificate has expired"},
        {"another host's", broker.elsewhereTlsPort, broker.caFile(), "the broker's certificate is not for localhost"},
        {"from a CA not trusted", broker.tlsPort, broker.otherCaFile(), "the broker's certificate is not trusted"},
        {"a plain port", broker.port, broker.caFile(), "the TLS handshake failed"},
    };
    for (const auto& c : cases) {
        StderrCapture err;
        {
            const auto publishing = begunPublishing({{true, "pilot", "localhost", c.port, "dive/tls"}, kPilotPassword, text(c.ca)});
            waitFor([&] { return err.count("is away") > 0; }, 5000);
        }
        EXPECT_EQ(err.count(c.said), 1u) << c.name << ": " << err.text();
    }
}

// Consoles given SIGTERM together: 18 of 200 lost their last readings and 20 said offline
// twice (their own, then the broker's will), before.
TEST_P(BrokerIn, ConsolesEndingTogetherEachHandEveryReadingOverAndSayOfflineOnce)
{
    constexpr int kConsoles = 200;
    constexpr int kTicks = 25;
    TestBroker broker;
    Subscriber watcher(broker, "dive/end");
    ASSERT_TRUE(watcher.subscribed());
    std::vector<std::unique_ptr<sub::MqttPublishing>> consoles;
    for (int c = 0; c < kConsoles; ++c)
        consoles.push_back(begunPublishing(
            settingsFor(broker, ("dive/end/" + std::to_string(c)).c_str())));
    auto now = sub::SteadyClock::now();
    for (int i = 0; i < kTicks; ++i) {
        now += std::chrono::milliseconds(100);
        for (auto& console : consoles) {
            const sub::Reading readings[] = {{sub::Field::CurrentDepth, i, static_cast<sub::Tick>(i)}};
            console->onTick({static_cast<sub::Tick>(i), now, {}, readings, stampOf(now)});
            console->onLogAppended("电机1自检成功！", stampOf(now));
        }
        QTest::qWait(100);
    }
    std::vector<std::thread> ending;
    for (auto& console : consoles) ending.emplace_back([&console] { console.reset(); });
    for (std::thread& t : ending) t.join();
    QTest::qWait(1500); // a will would come now

    for (int c = 0; c < kConsoles; ++c) {
        const std::string prefix = "dive/end/" + std::to_string(c);
        SCOPED_TRACE(prefix);
        std::set<long> times;
        for (const auto& m : watcher.on(prefix + "/readings")) times.insert(readingsTime(m.payload));
        EXPECT_EQ(times.size(), static_cast<std::size_t>(kTicks)) << "readings lost";
        std::size_t offline = 0;
        for (const auto& m : watcher.on(prefix + "/link")) offline += m.payload == "offline";
        EXPECT_EQ(offline, 1u);
    }
}

// A console ended while its broker is away says what never went, on stderr and in the
// recording's log, after the run's end.
TEST(Broker, EndWhileTheBrokerIsAwaySaysWhatDidNotGoInTheRecordingsLog)
{
    Simulator sim({});
    ConsoleProcess console(sim, {"--mqtt", QString("mqtt://pilot@127.0.0.1:%1/dive/away").arg(freePort())});
    ASSERT_TRUE(waitFor([&] { return console.recordedTimes().size() >= 5; }, 5000)) << text(console.errors());
    console.end();
    const QString err = console.errors();
    EXPECT_TRUE(err.contains(QRegularExpression("was away at the end: the last \\d+ readings, (\\d+ log lines?, )?\\d+ "
                                                "retained values and what the console published on dive/away/run, "
                                                "dive/away/link did not go"))) << text(err);
    const QStringList log = console.recordedLog();
    ASSERT_GE(log.size(), 2);
    EXPECT_TRUE(log[log.size() - 2].endsWith(QString::fromUtf8("运行结束：收到信号 SIGTERM"))) << text(log.join('\n'));
    EXPECT_TRUE(log.last().contains(QRegularExpression(QString::fromUtf8("\t运行结束时MQTT服务器未连接，未能发布：最后\\d+条读数"))))
        << text(log.last());
}

// Over 3.1.1 the will goes as the connection does (over MQTT 5 once its delay is over: below).
TEST(Broker, KilledConsoleLeavesTheLinkOffline)
{
    TestBroker broker;
    Subscriber watcher(broker, "dive/killed");
    Simulator sim({});
    ConsoleProcess console(sim, {"--mqtt", url(broker, "dive/killed"), "--mqtt-protocol", "3.1.1"});
    ASSERT_TRUE(waitFor([&] { return watcher.latest("dive/killed/link") == "live"; }, 5000)) << text(console.errors());
    console.killHard();
    EXPECT_TRUE(waitFor([&] { return watcher.latest("dive/killed/link") == "offline"; }, 5000));
    Subscriber late(broker, "dive/killed");
    EXPECT_TRUE(waitFor([&] { return late.latest("dive/killed/link") == "offline"; }, 3000)) << "kept for the late";
}

// The console's connection, as the publishing thread makes it, to the test's broker with a will
// delay of `willDelay` seconds.
sub::MqttConnection connectionTo(const TestBroker& broker, const std::string& prefix, std::uint32_t willDelay)
{
    sub::MqttSettings settings{{false, "pilot", "127.0.0.1", broker.port, prefix}, std::string(kPilotPassword), ""};
    settings.willDelaySeconds = willDelay;
    return sub::MqttConnection(settings, sub::linkMessage(prefix, sub::LinkState::Offline));
}

// Over MQTT 5 a connection lost is not the console gone: a connection made again within the
// will's delay (after a broker that hung, a network that blinked) continues the session, and
// no offline goes; one not made again says offline once the delay is over.
TEST(Broker, ConnectionMadeAgainWithinTheWillsDelaySaysNoOffline)
{
    TestBroker broker;
    Subscriber watcher(broker, "dive/blink");
    ASSERT_TRUE(watcher.subscribed());
    using Outcome = sub::BrokerConnection::Outcome;
    {
        sub::MqttConnection connection = connectionTo(broker, "dive/blink", 2);
        connection.setRun("r1");
        ASSERT_EQ(connection.connect().outcome, Outcome::Up);
        // The next connect drops this connection without a goodbye, as a broken one goes.
        ASSERT_EQ(connection.connect().outcome, Outcome::Up);
        QTest::qWait(3500);
        EXPECT_TRUE(watcher.on("dive/blink/link").empty()) << "no offline while the console came back in time";
    } // gone without a goodbye, for good
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return watcher.latest("dive/blink/link") == "offline"; }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - gone, std::chrono::milliseconds(1500)) << "said only after its delay";
    EXPECT_EQ(watcher.on("dive/blink/link").size(), 1u);
}

} // namespace

// A second console started by mistake on the live dive's port is refused by its lock: it
// never connected, so the live dive's retained link still says live, and so does the run.
TEST(Broker, AConsoleThatFailsToStartLeavesTheLiveDivesLinkAlone)
{
    TestBroker broker;
    Simulator sim({});
    ConsoleProcess first(sim, {"--mqtt", url(broker, "dive/twice")});
    Subscriber watcher(broker, "dive/twice");
    ASSERT_TRUE(waitFor([&] { return watcher.latest("dive/twice/link") == "live"; }, 5000)) << text(first.errors());
    {
        ConsoleProcess second(sim, {"--mqtt", url(broker, "dive/twice")});
        ASSERT_TRUE(waitFor([&] { return !second.running(); }, 5000));
        EXPECT_TRUE(second.errors().contains(QString::fromUtf8("锁文件"))) << text(second.errors());
    }
    QTest::qWait(1500);
    Subscriber late(broker, "dive/twice");
    EXPECT_TRUE(waitFor([&] { return late.latest("dive/twice/link").has_value(); }, 3000));
    EXPECT_EQ(late.latest("dive/twice/link"), "live");
    for (const auto& m : watcher.on("dive/twice/link")) EXPECT_NE(m.payload, "offline");
    ASSERT_TRUE(late.latest("dive/twice/run").has_value());
    EXPECT_NE(late.latest("dive/twice/run")->find("\"state\":\"running\""), std::string::npos);
}
