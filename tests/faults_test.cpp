// SPDX-License-Identifier: GPL-3.0-or-later
// The real console executable against faults on its line, over a pseudo-terminal: it must
// give a clear error and a clean end, and send nothing it was not asked to.
#include "serial/qtserialport.h"

#include "pseudoterminal.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <random>

#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

QProcess* startConsole(const std::string& device, const QStringList& args = {})
{
    auto* console = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SUBCONSOLE_COM1", QString::fromStdString(device));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console->setProcessEnvironment(env);
    console->start(SUBCONSOLE_EXECUTABLE, args);
    return console;
}

// The one file in `dir` whose name ends with `ending`, line by line.
QStringList recordedLines(const QTemporaryDir& dir, const QString& ending)
{
    const QStringList found = QDir(dir.path()).entryList({"*" + ending}, QDir::Files);
    if (found.size() != 1) return {"(" + QString::number(found.size()) + " files)"};
    QFile file(dir.filePath(found[0]));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

int errorLines(QProcess& console)
{
    return static_cast<int>(QString::fromLocal8Bit(console.readAllStandardError()).count(QString::fromUtf8("串口错误")));
}

TEST(Faults, DeviceMissingAtStart)
{
    std::unique_ptr<QProcess> console(startConsole("/dev/no-such-port-here"));
    ASSERT_TRUE(console->waitForFinished(20000));
    EXPECT_EQ(console->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console->exitCode(), 1);
    const QString err = QString::fromLocal8Bit(console->readAllStandardError());
    EXPECT_TRUE(err.contains(QString::fromUtf8("串口错误 1："))) << err.toStdString();
    EXPECT_TRUE(err.contains("/dev/no-such-port-here")) << err.toStdString();
}

TEST(Faults, NoDisplayEndsWithStatusOneBeforeThePort)
{
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    env.insert("SUBCONSOLE_COM1", "/dev/no-such-port-here");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, {});
    ASSERT_TRUE(console.waitForFinished(20000));
    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit); // not Qt's abort
    EXPECT_EQ(console.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(console.readAllStandardError());
    EXPECT_TRUE(err.contains("no display")) << err.toStdString();
    EXPECT_FALSE(err.contains(QString::fromUtf8("串口错误"))) << err.toStdString();
}

TEST(Faults, DeviceHeldByAnotherProgram)
{
    Pty pty;
    sub::QtSerialPort holder;
    ASSERT_FALSE(holder.open(pty.device()));

    std::unique_ptr<QProcess> console(startConsole(pty.device()));
    ASSERT_TRUE(console->waitForFinished(20000));
    EXPECT_EQ(console->exitCode(), 1);
    EXPECT_EQ(errorLines(*console), 1);
    EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(200)).empty()); // nothing sent
}

TEST(Faults, HangUpMidRunEndsWithOneReport)
{
    Pty pty;
    std::unique_ptr<QProcess> console(startConsole(pty.device()));
    ASSERT_TRUE(console->waitForStarted(5000));
    EXPECT_FALSE(console->waitForFinished(1500)); // running
    pty.write({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01});
    EXPECT_FALSE(console->waitForFinished(300));
    EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(100)).empty());

    pty.hangUp();
    ASSERT_TRUE(console->waitForFinished(10000));
    EXPECT_EQ(console->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console->exitCode(), 1);
    EXPECT_EQ(errorLines(*console), 1);
}

TEST(Faults, BurstOfRandomBytesChangesNothingItSends)
{
    Pty pty;
    std::unique_ptr<QProcess> console(startConsole(pty.device()));
    ASSERT_TRUE(console->waitForStarted(5000));
    EXPECT_FALSE(console->waitForFinished(1500));

    std::mt19937 rng(4);
    Bytes burst(4096);
    for (auto& b : burst) b = static_cast<std::uint8_t>(rng());
    // Some of it synchronised and full of records of every kind, self-test results too.
    const Bytes records{0xB3, 0x8F, 0x80, 0x10, 0x85, 0x01, 0x00, 0x10, 0x86, 0xFF, 0xFF, 0x08, 0x87, 0x00, 0x00};
    std::copy(records.begin(), records.end(), burst.begin() + 1000);
    pty.write(burst);

    EXPECT_FALSE(console->waitForFinished(1500)); // still running
    EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(100)).empty());

    pty.hangUp(); // and still answering its line
    ASSERT_TRUE(console->waitForFinished(10000));
    EXPECT_EQ(console->exitCode(), 1);
    EXPECT_EQ(errorLines(*console), 1);
}

class SignalEnd : public testing::TestWithParam<int> {};

TEST_P(SignalEnd, ClosesThePortAndExitsWithTheSignalsStatus)
{
    Pty pty;
    QTemporaryDir dir;
    std::unique_ptr<QProcess> console(startConsole(pty.device(), {"--record", dir.path()}));
    ASSERT_TRUE(console->waitForStarted(5000));
    EXPECT_FALSE(console->waitForFinished(1500)); // running
    const std::string lock = lockFileOf(pty.device());
    EXPECT_FALSE(lock.empty()) << "no lock file while it runs";

    ::kill(static_cast<pid_t>(console->processId()), GetParam());
    ASSERT_TRUE(console->waitForFinished(10000));
    EXPECT_EQ(console->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console->exitCode(), 128 + GetParam());
    EXPECT_EQ(lockFileOf(pty.device()), "") << "lock file left behind";
    EXPECT_EQ(errorLines(*console), 0);
    const QString ended = QString::fromUtf8("\t运行结束：收到信号 SIG") + sigabbrev_np(GetParam());
    EXPECT_TRUE(recordedLines(dir, "-log.txt").last().endsWith(ended)) << recordedLines(dir, "-log.txt").join('|').toStdString();

    // The device is free for the next console at once.
    sub::QtSerialPort next;
    EXPECT_FALSE(next.open(pty.device()));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnd, testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Signals nothing in the console uses: one sent by mistake ends no dive.
TEST(Signals, StraySignalsAreIgnored)
{
    Pty pty;
    std::unique_ptr<QProcess> console(startConsole(pty.device()));
    ASSERT_TRUE(console->waitForStarted(5000));
    EXPECT_FALSE(console->waitForFinished(1500));
    for (const int s : {SIGUSR1, SIGUSR2, SIGALRM}) {
        ::kill(static_cast<pid_t>(console->processId()), s);
        EXPECT_FALSE(console->waitForFinished(300)) << sigabbrev_np(s);
    }
    pty.hangUp();
    ASSERT_TRUE(console->waitForFinished(10000));
    EXPECT_EQ(console->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console->exitCode(), 1);
}

// The console started from a shell with a pipe on stderr whose reader has gone, or with
// its standard streams closed: its status, and the files it recorded, once its line hangs up.
struct ShellStart {
    const char* name;
    const char* redirections; // applied to the console
};

void PrintTo(const ShellStart& start, std::ostream* out) { *out << start.redirections; }

class StandardStreams : public testing::TestWithParam<ShellStart> {};

TEST_P(StandardStreams, NeitherKillNorMixIntoTheRecording)
{
    Pty pty;
    QTemporaryDir dir;
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    shell.setProcessEnvironment(env);
    // The console's status comes on fd 3, past the pipe.
    const QString script = QString("exec 3>&1; { \"$0\" --port \"$1\" --record \"$2\" %1; echo \"status $?\" >&3; } | true")
                               .arg(GetParam().redirections);
    shell.start("bash", {"-c", script, SUBCONSOLE_EXECUTABLE, QString::fromStdString(pty.device()), dir.path()});
    ASSERT_TRUE(shell.waitForStarted(5000));
    EXPECT_FALSE(shell.waitForFinished(2000)); // running
    pty.hangUp(); // the port error, on stderr
    ASSERT_TRUE(shell.waitForFinished(10000));
    EXPECT_EQ(QString::fromLocal8Bit(shell.readAllStandardOutput()).trimmed(), "status 1");
    // The recording holds its own lines only: its heading, and the log's timed lines.
    EXPECT_EQ(recordedLines(dir, ".raw").value(0), "# subconsole raw capture 1");
    for (const QString& line : recordedLines(dir, "-log.txt"))
        EXPECT_TRUE(line.contains(QRegularExpression("^\\d+\\t"))) << line.toStdString();
    EXPECT_TRUE(recordedLines(dir, "-log.txt").last().contains(QString::fromUtf8("\t运行结束：串口错误 9：")))
        << recordedLines(dir, "-log.txt").join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Shells, StandardStreams,
                         testing::Values(ShellStart{"BrokenStderrPipe", "2>&1 >/dev/null"},
                                         ShellStart{"AllClosed", "0<&- 1>&- 2>&-"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The icon comes with the program: the main window on a real X server carries it in both
// sizes.
TEST(Icon, MainWindowCarriesTheIconInBothSizes)
{
    if (::system("command -v xvfb-run >/dev/null && command -v xprop >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs xvfb-run, xprop and xdotool";
    Pty pty;
    const std::string script =
        "SUBCONSOLE_COM1=" + pty.device() + " QT_QPA_PLATFORM=xcb " SUBCONSOLE_EXECUTABLE " 2>/dev/null & pid=$!; "
        "w=$(timeout 20 xdotool search --sync --onlyvisible --name '^潜水艇上位程序机$' | head -1); "
        "xprop -id \"$w\" _NET_WM_ICON; kill $pid";
    QProcess x;
    x.start("xvfb-run", {"-a", "sh", "-c", QString::fromStdString(script)});
    ASSERT_TRUE(x.waitForFinished(30000));
    const QString icon = QString::fromLocal8Bit(x.readAllStandardOutput());
    EXPECT_TRUE(icon.contains("32 x 32")) << icon.left(300).toStdString();
    EXPECT_TRUE(icon.contains("16 x 16")) << icon.left(300).toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
