// SPDX-License-Identifier: GPL-3.0-or-later
// The subconsole executable as a user runs it: each option of its command line.
#include "consoleprocess.h"
#include "pseudoterminal.h"
#include "version.h"

#include <QDir>
#include <QSerialPortInfo>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// What --list-ports must list on this machine: the device of each port, or that there is none.
QStringList portsOfThisMachine()
{
    QStringList devices;
    // The full path, such as /dev/ttyS0, and not the bare port name.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) devices << info.systemLocation();
    return devices.isEmpty() ? QStringList{"No serial ports found.\n"} : devices;
}

// Runs the executable once per row and compares its exit status and parts of its output. In the
// table 0 is a request answered, 1 a port that could not be opened, and 2 a command line that was
// refused, which must also print the usage. A new option needs a row here with the status that
// fits.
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
        {"a plot without a window", {"--headless", "--plot"}, 2, {}, "not with --headless"},
        {"dive display headless", {"--dive-display", "--headless"}, 2, {}, "--dive-display opens a window"},
        {"depth alarm of nothing", {"--depth-alarm", "0"}, 2, {}, "--depth-alarm takes metres above 0"},
        {"no depth at all", {"--max-depth", "-5"}, 2, {}, "--max-depth takes a number above 0"},
        {"the limits in the help", {"--help"}, 0, {"--max-depth <M>", "--max-vertical-speed <V>", "(default 70)", "(default 2)"}, ""},
        {"missing port device", {"--port", "/dev/no-such-port"}, 1, {}, "/dev/no-such-port"},
        // One line, whatever the name holds.
        {"a device named with a newline", {"--port", "/dev/no\nsuch"}, 1, {}, "No such file or directory (/dev/no\\nsuch)\n"},
        {"an option named with an escape", {"--\x1b[2J"}, 2, {}, "Unknown option '\\x1b[2J'"},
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

TEST(CommandLine, AnOutputThatCannotBeWrittenIsAFailure)
{
    for (const char* option : {"--help", "--version", "--list-ports"}) {
        SCOPED_TRACE(option);
        // Every write to /dev/full fails with "no space left on device". With buffered output that
        // may show only at the flush, so the console has to check that too before it exits. The
        // shell takes the executable as $0 and the option as $1, and exec puts the console in the
        // shell's place, so the status compared is the console's own.
        EXPECT_EQ(QProcess::execute("sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", SUBCONSOLE_EXECUTABLE, option}), 1);
    }
}

// A display that is named but cannot be opened (a stale DISPLAY, the X server gone).
TEST(CommandLine, ADisplayThatCannotBeOpenedIsSaidInOneLine)
{
    // A port that works, so that the display is the one thing that can fail.
    Pty pty;
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", ":9876");
    // With either of these variables left in place, Qt could pick another platform and never try
    // the display named above.
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, {"--port", QString::fromStdString(pty.device())});
    ASSERT_TRUE(console.waitForFinished(20000));
    // Qt aborts the process when it cannot load a platform plugin, which would count as a crash
    // here. The console has to notice the display first and exit by itself.
    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console.exitCode(), 1);
    // The whole of stderr is compared, so a further line from Qt or X would fail the test as well.
    EXPECT_EQ(QString::fromLocal8Bit(console.readAllStandardError()),
              "subconsole: no display (cannot open :9876): the console is a desktop program and needs a graphical "
              "session (--headless runs it without a window)\n");
}

// Where XDG_RUNTIME_DIR is missing: one private folder for the user, the same each time,
// however the console ends.
TEST(CommandLine, OnePrivateRuntimeDirectoryIsReused)
{
    QTemporaryDir tmp;
    // Both runs share one TMPDIR, and the second meets what the first left behind. A run is ended
    // by SIGKILL, which gives it no chance to clean up, so the folder must be found and reused,
    // not made anew under another name.
    for (int run = 0; run < 2; ++run) {
        Pty pty;
        QProcess console;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", tmp.path());
        console.setProcessEnvironment(env);
        console.start(SUBCONSOLE_EXECUTABLE, {"--port", QString::fromStdString(pty.device())});
        ASSERT_TRUE(console.waitForStarted(5000));
        EXPECT_FALSE(console.waitForFinished(1500));
        console.kill();
        console.waitForFinished(5000);
        // Qt itself warns about a missing XDG_RUNTIME_DIR, so the console must have set one before
        // Qt looked for it.
        EXPECT_FALSE(QString::fromLocal8Bit(console.readAllStandardError()).contains("XDG_RUNTIME_DIR"));
    }
    // Hidden entries are listed too, so anything else left in the temporary directory would make
    // the comparison fail.
    const QStringList made = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    ASSERT_EQ(made, QStringList{"subconsole-runtime-" + QString::number(::getuid())});
    // owner_all is mode 0700: nobody but the user may enter the folder.
    EXPECT_EQ(fs::status(tmp.path().toStdString() + "/" + made[0].toStdString()).permissions(), fs::perms::owner_all);
}

// A TMPDIR that names no directory (a session's own, cleaned up since) is no reason to end:
// the private folder goes to /tmp instead.
TEST(CommandLine, ATemporaryDirectoryThatIsNotThereGivesWayToTmp)
{
    Pty pty;
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("XDG_RUNTIME_DIR");
    env.insert("TMPDIR", "/nonexistent-subconsole-tmp");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, {"--port", QString::fromStdString(pty.device())});
    EXPECT_FALSE(console.waitForFinished(1500)); // running on the pty
    pty.hangUp();
    // waitForFinished() returns false for a process that has already ended, so it is called only
    // while the console is still running.
    if (console.state() != QProcess::NotRunning) {
        ASSERT_TRUE(console.waitForFinished(10000));
    }
    const QString err = QString::fromLocal8Bit(console.readAllStandardError());
    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(console.exitCode(), 1) << err.toStdString(); // the hang-up's
    EXPECT_FALSE(err.contains("XDG_RUNTIME_DIR")) << err.toStdString();
    const fs::path made = "/tmp/subconsole-runtime-" + std::to_string(::getuid());
    // symlink_status does not follow links. /tmp is writable by everyone, and a link lying under
    // this name would show its own permissions here, not those of the directory it points to.
    EXPECT_EQ(fs::symlink_status(made).permissions(), fs::perms::owner_all);
}

// A user outside the device's group is told which group it is and how to join it.
TEST(CommandLine, AUserOutsideTheDevicesGroupIsToldHowToJoinIt)
{
    const passwd* nobody = ::getpwnam("nobody");
    const group* dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || !nobody || !dialout) GTEST_SKIP() << "needs root, to give the device a group and run as another user";
    Pty pty;
    // Root owns the device, dialout is its group, and 0660 shuts out all others. Opening it as
    // nobody must then fail with "permission denied", the case the hint about the group belongs
    // to.
    ASSERT_EQ(::chown(pty.device().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(pty.device().c_str(), 0660), 0);
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("XDG_RUNTIME_DIR");
    env.remove("TMPDIR");
    console.setProcessEnvironment(env);
    // Copied out as plain numbers: the modifier below runs in the child between fork and exec,
    // where looking up users is not allowed, and getpwnam's result lives in a static buffer.
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    console.setChildProcessModifier([uid, gid] {
        // The order matters. Once setuid has given up root, the process may no longer change its
        // groups, so root's supplementary groups and the group id go first. Status 125 keeps a
        // failure here apart from the 1 expected of the console.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(125);
    });
    console.start(SUBCONSOLE_EXECUTABLE, {"--port", QString::fromStdString(pty.device())});
    ASSERT_TRUE(console.waitForFinished(20000));
    EXPECT_EQ(console.exitCode(), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(console.readAllStandardError())
                    .contains(u("串口错误 2：没有权限打开串口，或串口已被其他程序占用：Permission denied (%1)：用户不在 dialout 组中"
                                "（sudo usermod -aG dialout $USER，然后重新登录）")
                                  .arg(QString::fromStdString(pty.device()))));
}

TEST(CommandLine, PortOverridesTheEnvironment)
{
    Pty pty;
    // Set before systemEnvironment() is read below, so the console inherits it. It stays set in
    // this process afterwards; the later tests pass --port or set or remove the variable for their
    // own child.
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
    // A regular file in the middle of the path stops even root from creating the directory, which
    // missing permissions would not.
    std::ofstream(dir.path() / "file") << "x";
    Pty pty;
    const ConsoleRun run = runConsole({"--record", QString::fromStdString((dir.path() / "file" / "dives").string()), "--port",
                                QString::fromStdString(pty.device())});
    // The same status as a refused command line, since the directory came from an option.
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.contains("recording directory")) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(u("串口错误"))) << run.err.toStdString();
}

TEST(PlotAtStart, PlotOptionOpensItWithTheMainWindow)
{
    if (::system("command -v xvfb-run >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs xvfb-run and xdotool";
    Pty pty;
    // The console runs in the background while xdotool waits until a visible window has exactly
    // this title, for 20 seconds at most. The console is then killed, so that the shell, and
    // xvfb-run with it, can end.
    const std::string script = "QT_QPA_PLATFORM=xcb " SUBCONSOLE_EXECUTABLE " --plot --port " + pty.device() +
                               " 2>/dev/null & pid=$!; timeout 20 xdotool search --sync --onlyvisible --name '^深度曲线$' "
                               "| head -1; kill $pid";
    QProcess x;
    // With -a, xvfb-run looks for a free display number, so a server already running is not in the
    // way.
    x.start("xvfb-run", {"-a", "sh", "-c", QString::fromStdString(script)});
    ASSERT_TRUE(x.waitForFinished(30000));
    EXPECT_FALSE(QString::fromLocal8Bit(x.readAllStandardOutput()).trimmed().isEmpty()) << "no window 深度曲线";
}

} // namespace

namespace {

// Port 1 as the console resolves it: --port (or --device), then SUBCONSOLE_COM1, then the device
// last chosen in the port error box (the user's configuration), then /dev/ttyS0.
TEST(PortOne, TheCommandLineAndTheEnvironmentWinOverTheDeviceLastChosen)
{
    // Three different devices, so the path the console reports tells which of the three sources it
    // followed.
    Pty chosen, mapped, given;
    QTemporaryDir config;
    {
        QDir().mkpath(config.path() + "/subconsole");
        // The directory has to exist first, because ofstream creates none. The stream is a
        // temporary and closes at the end of the statement, so the file is complete before a
        // console starts.
        std::ofstream(config.path().toStdString() + "/subconsole/subconsole.conf") << "[port]\ndevice=" << chosen.device() << "\n";
    }
    const struct {
        const char* name;
        QStringList args;
        const char* com1;
        std::string opens;
    } cases[] = {
        {"the device last chosen", {}, "", chosen.device()},
        {"SUBCONSOLE_COM1 over it", {}, mapped.device().c_str(), mapped.device()},
        {"--port over both", {"--port", QString::fromStdString(given.device())}, mapped.device().c_str(), given.device()},
        {"--device as --port", {"--device", QString::fromStdString(given.device())}, "", given.device()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess console;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With no display named at all, the runs also show that --headless needs none.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("XDG_CONFIG_HOME", config.path());
        // A row without a value removes the variable, or one inherited from the surroundings would
        // win over the device last chosen.
        if (*c.com1) env.insert("SUBCONSOLE_COM1", c.com1);
        else env.remove("SUBCONSOLE_COM1");
        console.setProcessEnvironment(env);
        console.start(SUBCONSOLE_EXECUTABLE, QStringList{"--headless"} + c.args);
        ASSERT_TRUE(console.waitForStarted(5000));
        QByteArray said;
        // Waits up to 50 times 100 ms. The text is collected because the message may arrive in
        // pieces, and the loop stops at its last words, when the device name before them has come
        // as well.
        for (int i = 0; i < 50 && !said.contains("without a window"); ++i) {
            console.waitForReadyRead(100);
            said += console.readAllStandardError();
        }
        // SIGTERM ends the console, and the wait lets it finish writing, so that stdout can be
        // read whole below.
        console.terminate();
        console.waitForFinished(5000);
        EXPECT_TRUE(said.contains(QByteArray("reading ") + c.opens.c_str() + " without a window")) << said.toStdString();
        EXPECT_TRUE(console.readAllStandardOutput().contains((" 串口：" + c.opens + "\n").c_str()));
    }
    // Uses the same configuration but no SUBCONSOLE_COM1 and no --port, which leaves the device
    // last chosen as port 1.
    const ConsoleRun listed = [&] {
        QProcess lister;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path());
        env.remove("SUBCONSOLE_COM1");
        lister.setProcessEnvironment(env);
        lister.start(SUBCONSOLE_EXECUTABLE, {"--list-ports"});
        lister.waitForFinished(20000);
        return ConsoleRun{lister.exitCode(), QString::fromLocal8Bit(lister.readAllStandardOutput()), {}};
    }();
    // --list-ports says which port 1 is, a pseudo-terminal being no serial port it lists.
    EXPECT_TRUE(listed.out.contains(QString::fromStdString("Port 1 is " + chosen.device() + ", which is not among them")))
        << listed.out.toStdString();
}

} // namespace
