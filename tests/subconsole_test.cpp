// SPDX-License-Identifier: GPL-3.0-or-later
// The subconsole executable as a user runs it: each option of its command line.
#include "consoleprocess.h"
#include "pseudoterminal.h"

#include <QSerialPortInfo>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// What --list-ports must list on this machine: the device of each port, or that there is none.
QStringList portsOfThisMachine()
{
    QStringList devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) devices << info.systemLocation();
    return devices.isEmpty() ? QStringList{"No serial ports found.\n"} : devices;
}

TEST(CommandLine, EachOptionDoesWhatItSays)
{
    const struct {
        const char* name;
        QStringList args;
        int status;
        QStringList out; // each in stdout
        const char* err; // in stderr
    } cases[] = {
        {"help", {"--help"}, 0, {"--record <DIR>"}, ""},
        {"help short", {"-h"}, 0, {"--list-ports"}, ""},
        {"version", {"--version"}, 0, {"subconsole " SUBCONSOLE_VERSION}, ""},
        {"list ports", {"--list-ports"}, 0, portsOfThisMachine(), ""},
        {"unknown option", {"--depth", "3"}, 2, {}, "Unknown option 'depth'"},
        {"stray argument", {"ttyS0"}, 2, {}, "unexpected argument: ttyS0"},
        {"port without device", {"--port"}, 2, {}, "Missing value after '--port'"},
        {"missing port device", {"--port", "/dev/no-such-port"}, 1, {}, "/dev/no-such-port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The printing ones need no display at all, not even an offscreen one.
        const ConsoleRun run = runConsole(c.args, 20000, c.status == 1);
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        for (const QString& out : c.out) EXPECT_TRUE(run.out.contains(out)) << out.toStdString() << " in " << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
        if (c.status == 2) {
            EXPECT_TRUE(run.err.contains("Usage:")) << run.err.toStdString();
        }
    }
}

TEST(CommandLine, PortOverridesTheEnvironment)
{
    Pty pty;
    qputenv("SUBCONSOLE_COM1", "/dev/no-such-port");
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, {"--port", QString::fromStdString(pty.device())});
    EXPECT_FALSE(console.waitForFinished(1500)); // running on the pty
    pty.hangUp();
    ASSERT_TRUE(console.waitForFinished(10000));
    EXPECT_TRUE(QString::fromLocal8Bit(console.readAllStandardError()).contains(QString::fromStdString(pty.device())));
}

TEST(Recording, AnUnwritableDirectoryIsRefusedBeforeThePortOpens)
{
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    Pty pty;
    const ConsoleRun run = runConsole({"--record", QString::fromStdString((dir.path() / "file" / "dives").string()), "--port",
                                QString::fromStdString(pty.device())});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.contains("recording directory")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(u("串口错误"))) << run.err.toStdString();
}

TEST(PlotAtStart, PlotOptionOpensItWithTheMainWindow)
{
    if (::system("command -v xvfb-run >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs xvfb-run and xdotool";
    Pty pty;
    const std::string script = "QT_QPA_PLATFORM=xcb " SUBCONSOLE_EXECUTABLE " --plot --port " + pty.device() +
                               " 2>/dev/null & pid=$!; timeout 20 xdotool search --sync --onlyvisible --name '^深度曲线$' "
                               "| head -1; kill $pid";
    QProcess x;
    x.start("xvfb-run", {"-a", "sh", "-c", QString::fromStdString(script)});
    ASSERT_TRUE(x.waitForFinished(30000));
    EXPECT_FALSE(QString::fromLocal8Bit(x.readAllStandardOutput()).trimmed().isEmpty()) << "no window 深度曲线";
}

} // namespace
