// SPDX-License-Identifier: GPL-3.0-or-later
// The console on the simulated vehicle through a real network serial bridge (Debian's
// ser2net between the simulator's pseudo-terminal and a loopback TCP port), and through
// lines that go away and come back.
#include "endtoend.h"
#include "ser2net.h"

#include "session/reconnection.h"

#include <QDir>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

using Console = ConsoleOnSimulator;
const QString kLost = u(sub::Reconnection::kLostText);
const QString kBack = u(sub::Reconnection::kBackText);
const QString kRefused = u(sub::Reconnection::kRefusedText);

// The loss and the return, once each, and then how long the values were away: "通信恢复，中断 1.2 秒".
bool backAfterLoss(const QString& log)
{
    static const QRegularExpression backAfter(u("^通信恢复，中断 (\\d\\.\\d|\\d\\d|\\d+ 分 \\d\\d) 秒$"));
    return log.startsWith(kLost + kBack) && backAfter.match(log.mid((kLost + kBack).size())).hasMatch();
}

bool anyMessageBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w)) return true;
    return false;
}

// The TCP sockets of process `pid` by state, from the kernel's tables.
struct TcpSockets {
    int listening = 0;
    int established = 0;
};
TcpSockets tcpSocketsOf(qint64 pid)
{
    std::set<std::string> inodes;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
        if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    TcpSockets sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (!inodes.count(inode)) continue;
            sockets.listening += state == "0A";
            sockets.established += state == "01";
        }
    }
    return sockets;
}

// The simulator on a stable name, as an adapter under /dev/serial/by-id.
class Vehicle {
public:
    QString link() const { return dir_.filePath("vehicle"); }
    std::unique_ptr<Simulator> start() const { return std::make_unique<Simulator>(QStringList{"--link", link()}); }

private:
    QTemporaryDir dir_;
};

TEST(Bridge, TheConsoleShowsTheDiveThroughTheBridgeAndItsFramesReachTheVehicle)
{
    Vehicle vehicle;
    const auto sim = vehicle.start();
    Ser2net bridge(vehicle.link());
    Console console(bridge.url(), Console::Reconnect::No);
    ASSERT_TRUE(console.loaded);
    ASSERT_TRUE(waitFor([&] { return console.atRest(); }, 2000)) << console.fields().join('|').toStdString();

    console.setTargetDepth("12.5");
    EXPECT_TRUE(waitFor([&] { return sim->log().contains("B38F108006FA0090 target depth 12.5 m"); }, 2000))
        << sim->log().toStdString();
    EXPECT_TRUE(waitFor([&] { return console.field(sub::Field::TargetDepth) == "12.5"; }, 2000));
    EXPECT_TRUE(waitFor([&] { return console.field(sub::Field::CurrentDepth).toDouble() >= 0.5; }, 3000)) << console.field(sub::Field::CurrentDepth).toStdString();
    console.press("Command2");
    EXPECT_TRUE(waitFor([&] { return sim->log().contains("B38F108005000095 self-test"); }, 2000));
}

TEST(Bridge, AKilledBridgeRestartedUnderReconnectResumesWithinOneAndAHalfSeconds)
{
    Vehicle vehicle;
    const auto sim = vehicle.start();
    Ser2net bridge(vehicle.link());
    Console console(bridge.url(), Console::Reconnect::Yes);
    ASSERT_TRUE(waitFor([&] { return console.atRest(); }, 2000));

    bridge.stop();
    // Greyed at once, not after the second without records.
    EXPECT_TRUE(waitFor([&] { return console.greyedFields() == sub::kFieldCount; }, 300));
    EXPECT_EQ(console.logAfterThePort(), kLost);
    // Back before the simulator gives its line up for closed.
    ASSERT_TRUE(bridge.start());
    EXPECT_TRUE(waitFor([&] { return console.greyedFields() == 0 && console.atRest(); }, 1500))
        << console.greyedFields() << " greyed; " << console.logAfterThePort().toStdString();
    EXPECT_TRUE(backAfterLoss(console.logAfterThePort())) << console.logAfterThePort().toStdString();
    EXPECT_FALSE(anyMessageBox());

    console.setTargetDepth("3"); // the same session goes on
    EXPECT_TRUE(waitFor([&] { return sim->log().contains("target depth 3 m"); }, 2000)) << sim->log().toStdString();

    QTimer::singleShot(0, [&] { console.press("Command3"); });
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST(Bridge, ARepluggedDeviceReconnectsUnderItsStableName)
{
    Vehicle vehicle;
    auto sim = vehicle.start();
    Console console(vehicle.link(), Console::Reconnect::Yes);
    ASSERT_TRUE(console.loaded);
    ASSERT_TRUE(waitFor([&] { return console.atRest(); }, 2000));

    sim.reset(); // unplugged: the simulator ends and its name goes
    EXPECT_TRUE(waitFor([&] { return console.greyedFields() == sub::kFieldCount; }, 300));
    QTest::qWait(1200); // tried, and not there
    EXPECT_EQ(console.logAfterThePort(), kLost);

    sim = vehicle.start(); // plugged in again: a new device behind the same name
    EXPECT_TRUE(waitFor([&] { return console.greyedFields() == 0 && console.atRest(); }, 1500))
        << console.greyedFields() << " greyed; " << console.logAfterThePort().toStdString();
    EXPECT_TRUE(backAfterLoss(console.logAfterThePort())) << console.logAfterThePort().toStdString();
    EXPECT_FALSE(anyMessageBox());
}

TEST(Bridge, CommandsPressedWhileTheLineIsAwayAreRefusedAndNeverSentLater)
{
    Vehicle vehicle;
    auto sim = vehicle.start();
    Console console(vehicle.link(), Console::Reconnect::Yes);
    ASSERT_TRUE(waitFor([&] { return console.atRest(); }, 2000));
    sim.reset();
    ASSERT_TRUE(waitFor([&] { return console.logAfterThePort() == kLost; }, 300));

    console.press("Command2");
    console.setTargetDepth("12.5");
    EXPECT_EQ(console.logAfterThePort(), kLost + kRefused + u("    设定目标深度:12.5米") + kRefused);

    sim = vehicle.start();
    ASSERT_TRUE(waitFor([&] { return console.logAfterThePort().contains(kBack); }, 1500)) << console.logAfterThePort().toStdString();
    QTest::qWait(1000);
    EXPECT_FALSE(sim->log().contains("B38F10")) << sim->log().toStdString();
    EXPECT_EQ(console.field(sub::Field::TargetDepth), "0"); // the vehicle was never told
}

// The console as the pilot starts it, with a recording: the bridge goes and comes back
// without an error, and the recording shows the gap and goes on. It listens on nothing.
TEST(Bridge, TheRecordingShowsTheGapAndGoesOnWithoutAnError)
{
    Vehicle vehicle;
    const auto sim = vehicle.start();
    Ser2net bridge(vehicle.link());
    QTemporaryDir records;
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, {"--reconnect", "--record", records.path(), "--port", bridge.url()});
    ASSERT_TRUE(console.waitForStarted(5000));
    EXPECT_FALSE(console.waitForFinished(2000));

    bridge.stop();
    QTest::qWait(200);
    ASSERT_TRUE(bridge.start());
    EXPECT_FALSE(console.waitForFinished(2000)); // still running
    const TcpSockets sockets = tcpSocketsOf(console.processId());
    EXPECT_EQ(sockets.established, 1); // the bridge again
    EXPECT_EQ(sockets.listening, 0);   // and nothing anyone could connect to
    ::kill(static_cast<pid_t>(console.processId()), SIGTERM);
    ASSERT_TRUE(console.waitForFinished(5000));
    EXPECT_EQ(QString::fromLocal8Bit(console.readAllStandardError()).count(u("串口错误")), 0);

    const QDir dir(records.path());
    auto read = [&](const char* pattern) {
        const QStringList files = dir.entryList({pattern});
        QFile f(files.isEmpty() ? QString() : dir.filePath(files.first()));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const QString log = read("*-log.txt");
    EXPECT_EQ(log.count(kLost), 1) << log.toStdString();
    EXPECT_EQ(log.count(kBack), 1) << log.toStdString();
    // The readings: a row every tick before and after, none in the gap.
    QList<int> times;
    const QStringList rows = read("*.csv").split('\n', Qt::SkipEmptyParts);
    for (const QString& row : rows.mid(1)) times << row.section(',', 0, 0).toInt();
    int longestGap = 0;
    std::size_t rowsAfterIt = 0;
    for (int i = 1; i < times.size(); ++i) {
        if (times[i] - times[i - 1] > longestGap) {
            longestGap = times[i] - times[i - 1];
            rowsAfterIt = static_cast<std::size_t>(times.size() - i);
        }
    }
    EXPECT_GE(longestGap, 300);
    EXPECT_GE(rowsAfterIt, 5u);
}

} // namespace
