// SPDX-License-Identifier: GPL-3.0-or-later
// The console publishing a simulated dive to a real mosquitto that the test starts, watched
// by a libmosquitto subscriber: the values the window shows, the retained ones for a late
// watcher, a refused password, a broker that stalls, dies and comes back, a killed console.
#include "broker.h"
#include "endtoend.h"

#include "mqtt/mqttpublishing.h"
#include "telemetry/fieldtable.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>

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
    } cases[] = {
        {"bad URL", {"--mqtt", "http://broker"}, "mqtt://"},
        {"password in the URL", {"--mqtt", "mqtt://pilot:pw@broker"}, "no password in the broker URL"},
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
        EXPECT_TRUE(err.contains(c.said)) << c.name << ": " << text(err);
        EXPECT_FALSE(err.contains(QString::fromUtf8("串口"))) << c.name << ": the port was opened";
    }
}

TEST(Broker, DiveOverTlsArrivesWithTheValuesTheWindowShows)
{
    TestBroker broker;
    Subscriber watcher(broker, "dive/tls");
    Simulator sim({});
    sub::MqttSettings settings{{true, "pilot", "localhost", broker.tlsPort, "dive/tls"}, kPilotPassword,
                               text(broker.caFile())};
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
        const QString key = QString::fromUtf8(sub::rowOf(f).csvColumn.data(), static_cast<qsizetype>(sub::rowOf(f).csvColumn.size()));
        for (const auto& m : watcher.on("dive/tls/readings")) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object();
            if (o.contains(key) && o[key].toDouble() == value) return true;
        }
        return false;
    };
    for (const sub::Field f : sub::allFields()) {
        const double shownValue = shownNumber(shown[static_cast<int>(sub::indexOf(f))]);
        EXPECT_TRUE(waitFor([&] { return published(f, shownValue); }, 3000))
            << sub::rowOf(f).csvColumn << " never published " << shownValue;
        const auto latest = watcher.latest(sub::fieldTopic("dive/tls", f));
        ASSERT_TRUE(latest) << sub::rowOf(f).csvColumn;
        EXPECT_TRUE(published(f, std::stod(*latest))) << sub::rowOf(f).csvColumn << " " << *latest;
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
    const auto readings = watcher.on("dive/tls/readings");
    ASSERT_FALSE(readings.empty());
    const QJsonObject last = QJsonDocument::fromJson(QByteArray::fromStdString(readings.back().payload)).object();
    EXPECT_TRUE(last["time_ms"].isDouble() && last["wall_time"].isString() && last["current_depth_m"].isDouble())
        << readings.back().payload;
}

TEST(Broker, RetainedValuesGreetALateWatcher)
{
    TestBroker broker;
    Simulator sim({});
    sub::MqttSettings settings{{false, "pilot", "127.0.0.1", broker.port, "dive/late"}, kPilotPassword, ""};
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
    EXPECT_TRUE(console.errors().contains("not authorised")) << text(console.errors());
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
    // the link's, which no tick would have sent again.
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
    EXPECT_GE(times.size(), 100u);
    EXPECT_LT(longestGap(times), 400) << "the tick waited";
}

TEST(Broker, KilledConsoleLeavesTheLinkOffline)
{
    TestBroker broker;
    Subscriber watcher(broker, "dive/killed");
    Simulator sim({});
    ConsoleProcess console(sim, {"--mqtt", url(broker, "dive/killed")});
    ASSERT_TRUE(waitFor([&] { return watcher.latest("dive/killed/link") == "live"; }, 5000)) << text(console.errors());
    console.killHard();
    EXPECT_TRUE(waitFor([&] { return watcher.latest("dive/killed/link") == "offline"; }, 5000));
    Subscriber late(broker, "dive/killed");
    EXPECT_TRUE(waitFor([&] { return late.latest("dive/killed/link") == "offline"; }, 3000)) << "kept for the late";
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
