// SPDX-License-Identifier: GPL-3.0-or-later
// What the pilot has beyond the window: the command line, recording and replay, the depth
// plot. The real executables where it matters, the console whole in this process otherwise.
#include "endtoend.h"
#include "fakeport.h"
#include "pseudoterminal.h"
#include "recording/rawcapture.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// The status is the exit code, or -1 for a console that was ended by a signal, as it is by the
// kill after a timeout. The console's own codes are not negative, so the two cannot be confused.
struct ConsoleRun {
    int status = -1;
    QString out, err;
};

// The console executable with `args`, no display, to its end (or killed after `ms`).
ConsoleRun runConsole(const QStringList& args, int ms = 20000, bool withPlatform = true)
{
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both display variables go, whatever the tests themselves run under, so no window of the
    // console can reach a real desktop. Without withPlatform an inherited platform name is removed
    // as well.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (withPlatform) env.insert("QT_QPA_PLATFORM", "offscreen");
    else env.remove("QT_QPA_PLATFORM");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, args);
    if (!console.waitForFinished(ms)) {
        console.kill();
        // The second wait collects the killed process, so that its exit status and the rest of its
        // output can be read below.
        console.waitForFinished();
    }
    return {console.exitStatus() == QProcess::NormalExit ? console.exitCode() : -1,
            QString::fromLocal8Bit(console.readAllStandardOutput()), QString::fromLocal8Bit(console.readAllStandardError())};
}

TEST(CommandLine, EachOptionDoesWhatItSays)
{
    // Status 0 is for options that print and end, 2 for a command line that is not understood, 1
    // for a start that failed. Only the last kind gets the offscreen platform, since it has to get
    // as far as opening the port.
    const struct {
        const char* name;
        QStringList args;
        int status;
        const char* out; // in stdout
        const char* err; // in stderr
    } cases[] = {
        {"help", {"--help"}, 0, "--record <DIR>", ""},
        {"help short", {"-h"}, 0, "--list-ports", ""},
        {"version", {"--version"}, 0, "subconsole " SUBCONSOLE_VERSION, ""},
        {"list ports", {"--list-ports"}, 0, "", ""},
        {"unknown option", {"--depth", "3"}, 2, "", "Unknown option 'depth'"},
        {"stray argument", {"ttyS0"}, 2, "", "unexpected argument: ttyS0"},
        {"port without device", {"--port"}, 2, "", "Missing value after '--port'"},
        {"missing port device", {"--port", "/dev/no-such-port"}, 1, "", "/dev/no-such-port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The printing ones need no display at all, not even an offscreen one.
        const ConsoleRun run = runConsole(c.args, 20000, c.status == 1);
        EXPECT_EQ(run.status, c.status) << run.err.toStdString();
        EXPECT_TRUE(run.out.contains(c.out)) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
        // The usage text is asked for only where the command line itself was at fault, not where
        // the device was.
        if (c.status == 2) {
            EXPECT_TRUE(run.err.contains("Usage:")) << run.err.toStdString();
        }
    }
}

TEST(CommandLine, AnOutputThatCannotBeWrittenIsAFailure)
{
    for (const char* option : {"--help", "--version", "--list-ports"}) {
        SCOPED_TRACE(option);
        // Every write to /dev/full fails as on a full disk. With buffered output that may show
        // only at the flush, so the console has to check its output before it ends with 0. The
        // exec makes the shell's status the console's own.
        EXPECT_EQ(QProcess::execute("sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", SUBCONSOLE_EXECUTABLE, option}), 1);
    }
}

// A display that is named but cannot be opened (a stale DISPLAY, the X server gone).
TEST(CommandLine, ADisplayThatCannotBeOpenedIsSaidInOneLine)
{
    // A working port, so that the display is the only thing that can stop the start.
    Pty pty;
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", ":9876");
    // With either of these left in place the console could come up by another way and never try
    // the named display.
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, {"--port", QString::fromStdString(pty.device())});
    ASSERT_TRUE(console.waitForFinished(20000));
    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console.exitCode(), 1);
    // The whole of stderr is compared, not searched, so that one more line from any library in the
    // process fails the test.
    EXPECT_EQ(QString::fromLocal8Bit(console.readAllStandardError()),
              "subconsole: no display (cannot open :9876): the console is a desktop program and needs a graphical "
              "session\n");
}

// Where XDG_RUNTIME_DIR is missing: one private folder for the user, the same each time,
// however the console ends.
TEST(CommandLine, OnePrivateRuntimeDirectoryIsReused)
{
    // It outlives both runs, so the second console finds what the first one left.
    QTemporaryDir tmp;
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
        // Still running after 1.5 s means that the start succeeded. The kill that follows gives
        // the console no chance to tidy up, so its folder must be fit for use again as it was
        // left.
        EXPECT_FALSE(console.waitForFinished(1500));
        console.kill();
        console.waitForFinished(5000);
        // Qt names the variable in a warning when it finds it unset, so the console has to have
        // provided it before Qt looks.
        EXPECT_FALSE(QString::fromLocal8Bit(console.readAllStandardError()).contains("XDG_RUNTIME_DIR"));
    }
    // Hidden entries are listed too. A single name after two runs shows that the folder was used
    // again, and that nothing else was left beside it.
    const QStringList made = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    ASSERT_EQ(made, QStringList{"subconsole-runtime-" + QString::number(::getuid())});
    // An exact comparison: any permission for the group or for others fails it, as does a missing
    // one for the owner.
    EXPECT_EQ(fs::status(tmp.path().toStdString() + "/" + made[0].toStdString()).permissions(), fs::perms::owner_all);
}

TEST(CommandLine, PortOverridesTheEnvironment)
{
    Pty pty;
    // Set before the environment is copied below, or the console would not inherit it. A console
    // that preferred it to the option would fail on this device at once and not be running after
    // 1.5 s.
    qputenv("SUBCONSOLE_COM1", "/dev/no-such-port");
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, {"--port", QString::fromStdString(pty.device())});
    EXPECT_FALSE(console.waitForFinished(1500)); // running on the pty
    pty.hangUp();
    ASSERT_TRUE(console.waitForFinished(10000));
    // The error after the hang-up names the device that was in use, which shows that the option's
    // port was the one opened.
    EXPECT_TRUE(QString::fromLocal8Bit(console.readAllStandardError()).contains(QString::fromStdString(pty.device())));
}

// A directory that is removed with the object, so whatever is read from it has to be read before
// the object goes.
class TempDir {
public:
    TempDir() : path_(dir_.path().toStdString()) {}
    const fs::path& path() const { return path_; }
    // Matches the end of the path, so both an extension such as .raw and a longer ending such as
    // -log.txt will do. The order is the file system's; the tests below therefore check that there
    // is one match before they take the first.
    std::vector<fs::path> files(const std::string& ending) const
    {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(path_))
            if (e.path().string().ends_with(ending)) found.push_back(e.path());
        return found;
    }

private:
    // Has to stay above path_: members are initialised in the order of their declaration, and
    // path_ is read from this one.
    QTemporaryDir dir_;
    fs::path path_;
};

TEST(Recording, AnUnwritableDirectoryIsRefusedBeforeThePortOpens)
{
    TempDir dir;
    // A regular file stands where a parent directory would be needed. Creating file/dives then
    // fails even for root, whom permission bits would not stop.
    std::ofstream(dir.path() / "file") << "x";
    Pty pty;
    const ConsoleRun run = runConsole({"--record", QString::fromStdString((dir.path() / "file" / "dives").string()), "--port",
                                QString::fromStdString(pty.device())});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.contains("recording directory")) << run.err.toStdString();
    // The port itself is fine here; a port error in the output would mean that the console had
    // gone on past the bad directory.
    EXPECT_FALSE(run.err.contains(u("串口错误"))) << run.err.toStdString();
}

// Gives the time of the last line that parses, or -1 if none does. Lines the parser does not
// accept are passed over, so a last line cut short by a kill leaves the time of the one before it.
std::int64_t lastCapturedMs(const fs::path& raw)
{
    std::ifstream in(raw);
    std::int64_t last = -1;
    for (std::string line; std::getline(in, line);)
        if (auto read = sub::parseRawCaptureLine(line)) last = read->ms;
    return last;
}

TEST(Recording, AKilledConsoleLosesAtMostTheLastSecond)
{
    Simulator sim({"--full-rate"});
    TempDir dir;
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console.setProcessEnvironment(env);
    // Started before the console, so killedAt is no less than the console's own running time and
    // the bound below errs on the strict side. Killed at 3050 ms, for example, it must have
    // captured something at 2050 ms or later.
    QElapsedTimer sinceStart;
    sinceStart.start();
    console.start(SUBCONSOLE_EXECUTABLE, {"--port", sim.device(), "--record", QString::fromStdString(dir.path().string())});
    ASSERT_TRUE(console.waitForStarted(5000));
    EXPECT_FALSE(console.waitForFinished(3000));
    const qint64 killedAt = sinceStart.elapsed();
    ::kill(static_cast<pid_t>(console.processId()), SIGKILL);
    // SIGKILL cannot be caught, so nothing is flushed on the way out: what the files hold now was
    // written while the console ran.
    ASSERT_TRUE(console.waitForFinished(5000));

    EXPECT_TRUE(QString::fromLocal8Bit(console.readAllStandardError())
                    .contains("subconsole: recording to " + QString::fromStdString(dir.path().string()) + "/dive-"));
    const auto raw = dir.files(".raw");
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_GE(lastCapturedMs(raw[0]), killedAt - 1000) << "killed at " << killedAt << " ms";
    ASSERT_EQ(dir.files(".csv").size(), 1u);
    std::ifstream csv(dir.files(".csv")[0]);
    // The heading alone does not count; at least one row of readings must have reached the file
    // too.
    std::string heading, row;
    std::getline(csv, heading);
    EXPECT_TRUE(static_cast<bool>(std::getline(csv, row))) << "no readings in the CSV";
}

// The console recording into /mnt/dives on a file system of its own, mounted by `mount` in
// a mount namespace of its own. Once the console has ended, the shell tells its exit
// status and, for each recorded file, its last byte and its last line.
class ConsoleOnItsOwnDisk {
public:
    ConsoleOnItsOwnDisk(const QString& mount, const QString& device)
    {
        // Status 99 sets a failed mount apart from the console's own statuses. The mount is
        // visible only inside the namespace, so the shell has to look at the files itself and
        // report them on stdout. The last byte is told in hex, 0a for a newline and nothing at all
        // for an empty file.
        const QString script = mount + R"sh( || exit 99
trap 'fsfreeze -u /mnt 2>/dev/null' EXIT
"$0" --port "$1" --record /mnt/dives &
echo "pid $!"
wait $!
echo "status $?"
for f in /mnt/dives/*; do
  echo "$f ends $(tail -c 1 "$f" | od -An -tx1 | tr -d ' ')"
  echo "$f last $(tail -n 1 "$f")"
done
)sh";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        shell_.setProcessEnvironment(env);
        // After the script, sh -c takes its arguments from $0 on, so the executable and the device
        // need no quoting inside the script.
        shell_.start("unshare", {"-m", "sh", "-c", script, SUBCONSOLE_EXECUTABLE, device});
    }
    ~ConsoleOnItsOwnDisk()
    {
        // The disk is thawed first: a process held in a write to a frozen file system does not end
        // even on SIGKILL, and the shell waits for it in turn. On a disk that is not frozen the
        // call fails, which does no harm here.
        freeze(false);
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        shell_.waitForFinished(10000);
    }

    // Until the recording has started (true) or the console or its disk failed (false).
    bool recording()
    {
        // The comma runs read() before each look at the condition; without it err_ would not
        // change while waiting.
        waitFor([&] { return read(), err_.contains("recording to") || shell_.state() == QProcess::NotRunning; }, 15000);
        const qsizetype at = out_.indexOf("pid ");
        // From "pid 1234" and a newline at the start of the output, at is 0 and the newline is at
        // 8, so 8 - 0 - 4 = 4 characters are taken. The namespace is one for mounts only, so the
        // number is valid in this process too.
        if (at >= 0) pid_ = out_.mid(at + 4, out_.indexOf('\n', at) - at - 4).toInt();
        return err_.contains("recording to") && pid_ > 0;
    }
    bool mountFailed() { return shell_.waitForFinished(100) && shell_.exitCode() == 99; }
    pid_t pid() const { return pid_; }
    bool freeze(bool frozen)
    {
        // The frozen path has to be resolved inside the shell's mount namespace, which nsenter
        // joins through the shell's process id. Once the shell has ended there is nothing to join,
        // and the result is false.
        return shell_.state() == QProcess::Running &&
               QProcess::execute("nsenter", {"-t", QString::number(shell_.processId()), "-m", "fsfreeze",
                                             frozen ? "-f" : "-u", "/mnt"}) == 0;
    }
    // What the shell told once the console ended.
    QString ending(int ms = 10000)
    {
        shell_.waitForFinished(ms);
        read();
        // The console is gone by now and its number may be given to another process, so the
        // destructor must not signal it.
        pid_ = 0;
        return out_;
    }
    const QString& err()
    {
        read();
        return err_;
    }

private:
    void read()
    {
        // Reading empties the process's buffers, so the text is added up here; the tests search
        // all of it, however often they ask.
        out_ += QString::fromLocal8Bit(shell_.readAllStandardOutput());
        err_ += QString::fromLocal8Bit(shell_.readAllStandardError());
    }

    QProcess shell_;
    QString out_, err_;
    // Zero while no console is known to be running; the destructor sends its signal only to a
    // number above it.
    pid_t pid_ = 0;
};

// Every file that ConsoleOnItsOwnDisk told of is empty or ends with a newline.
bool endsInWholeLines(const QString& ending)
{
    // The expression finds a last byte other than a newline: "ends 0a" passes, "ends 31" is found,
    // and an empty file has no hex digit to match. The count of three makes sure that the capture,
    // the readings and the log were all looked at.
    return ending.count(" ends ") == 3 && !ending.contains(QRegularExpression(" ends (?!0a\\n)[0-9a-f]"));
}

TEST(Recording, AFullDiskStopsTheRecordingLeavesWholeLinesAndTheConsoleGoesOn)
{
    // A 16 KiB file system of its own, in a mount namespace of its own.
    if (::system("unshare -m sh -c 'mount -t tmpfs -o size=16k tmpfs /mnt' 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    // At the full rate the 16 KiB are used up well within the wait below.
    Simulator sim({"--full-rate"});
    ConsoleOnItsOwnDisk console("mount -t tmpfs -o size=16k tmpfs /mnt", sim.device());
    ASSERT_TRUE(console.recording()) << console.err().toStdString();
    waitFor([&] { return console.err().contains("recording stopped"); }, 30000);
    // Time for a second message or a late exit to show up before both are ruled out below.
    QTest::qWait(1500);
    // Signal 0 delivers nothing and only asks whether the process exists.
    ASSERT_EQ(::kill(console.pid(), 0), 0) << "the console must go on";
    EXPECT_EQ(console.err().count("subconsole: recording stopped: disk full"), 1) << console.err().toStdString();
    ::kill(console.pid(), SIGTERM);
    const QString ending = console.ending();
    // 143 is 128 + 15, the number of SIGTERM: the console ended in its own way on the signal, in
    // spite of the failed recording.
    EXPECT_TRUE(ending.contains("status 143")) << ending.toStdString();
    // Each file ends with a whole line.
    EXPECT_TRUE(endsInWholeLines(ending)) << ending.toStdString();
}

TEST(Recording, AFrozenDiskHoldsUpNothingAndTheConsoleStillEndsOnASignal)
{
    if (::getuid() != 0) GTEST_SKIP() << "a frozen file system needs root (a loop mount and fsfreeze)";
    // The loop stops with status 1 at the first tool that is not found, and the test is then
    // skipped, not failed.
    if (::system("for t in mkfs.ext4 fsfreeze nsenter unshare; do command -v $t >/dev/null || exit 1; done") != 0)
        GTEST_SKIP() << "needs mkfs.ext4, fsfreeze, nsenter and unshare";
    QTemporaryDir work;
    const QString image = work.filePath("disk.img");
    if (QProcess::execute("sh", {"-c", "truncate -s 16M \"$0\" && mkfs.ext4 -q -F \"$0\"", image}) != 0)
        GTEST_SKIP() << "cannot make an ext4 file system image here";
    Simulator sim({"--full-rate"});
    ConsoleOnItsOwnDisk console("mount -o loop " + image + " /mnt", sim.device());
    if (!console.recording() && console.mountFailed()) GTEST_SKIP() << "cannot loop-mount a file system here";
    ASSERT_GT(console.pid(), 0) << console.err().toStdString();
    // Seen to exist now, so that its absence later means the console has let go of the port, and
    // not that no lock was ever found.
    const std::string lock = lockFileOf(sim.device().toStdString());
    ASSERT_FALSE(lock.empty()) << "no lock file while it runs";

    QTest::qWait(1000); // some of the dive on the disk
    ASSERT_TRUE(console.freeze(true));
    QTest::qWait(2000); // several of the writer's rounds, all held by the disk
    ::kill(console.pid(), SIGTERM);
    // It ends (its windows, its port and lock) while its disk is still frozen; the process
    // itself is let go by the kernel once the disk is.
    EXPECT_TRUE(waitFor([&] { return lockFileOf(sim.device().toStdString()).empty(); }, 5000))
        << "the console did not end while its disk was frozen";
    // Needed before ending(): the shell's wait returns only when the process is gone, and the
    // kernel lets that go only once the disk takes writes again.
    ASSERT_TRUE(console.freeze(false));
    const QString ending = console.ending();
    EXPECT_TRUE(ending.contains("status 143")) << ending.toStdString();
    // What the frozen disk still held is lost with the process; what it had taken before
    // is there, in whole lines.
    EXPECT_TRUE(ending.contains(QRegularExpression("\\.csv last \\d+,"))) << ending.toStdString();
    EXPECT_TRUE(endsInWholeLines(ending)) << ending.toStdString();
}

TEST(Recording, AFailedStartLeavesNothing)
{
    TempDir dir;
    const fs::path dives = dir.path() / "dives";
    // Neither the directory nor the port exists. The recording directory may be prepared before
    // the port is tried, but a failed start must not leave it behind.
    const ConsoleRun run = runConsole({"--record", QString::fromStdString(dives.string()), "--port", "/dev/no-such-port"});
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(u("串口错误 1："))) << run.err.toStdString();
    EXPECT_FALSE(fs::exists(dives));
    // Catches files put beside the directory as well as in it.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Recording, TheLogEndsWithTheExitButton)
{
    TempDir dir;
    Simulator sim({});
    {
        ConsoleOnSimulator console(sim, dir.path());
        ASSERT_TRUE(console.loaded);
        QTest::qWait(300);
        // The press is set off by a timer because exec() blocks. Tied to the window, the timer
        // cannot fire once the window is gone.
        QTimer::singleShot(50, &console.window(), [&] { console.press("Command3"); });
        EXPECT_EQ(QApplication::exec(), 0);
    }
    const auto logs = dir.files("-log.txt");
    ASSERT_EQ(logs.size(), 1u);
    // Read after the block above has ended and the console with it, so the log is complete.
    std::ifstream in(logs[0]);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    EXPECT_TRUE(last.ends_with("\t运行结束：退出")) << last;
}

TEST(Replay, ARecordedDiveReplaysIntoASecondConsole)
{
    TempDir dir;
    QStringList recorded;
    {
        Simulator sim({});
        ConsoleOnSimulator first(sim, dir.path());
        ASSERT_TRUE(first.loaded);
        // The dive has to start from rest, so that the depth reached below is the answer to the
        // new target.
        ASSERT_TRUE(waitFor([&] { return first.atRest(); }, 2000));
        first.setTargetDepth("2");
        ASSERT_TRUE(waitFor([&] { return first.field(1).toDouble() >= 1.0; }, 4000)) << first.field(1).toStdString();
        QTest::qWait(300);
        // What the first console shows last is what the replay has to arrive at. The recording is
        // complete only when the block ends and takes the console with it.
        recorded = first.fields();
    }
    const auto raw = dir.files(".raw");
    ASSERT_EQ(raw.size(), 1u);

    Simulator replay({"--replay", QString::fromStdString(raw[0].string()), "--speed", "4"});
    ConsoleOnSimulator second(replay);
    ASSERT_TRUE(second.loaded);
    // The replay passes through every earlier state too, so the fields are polled until they match
    // instead of being compared once.
    EXPECT_TRUE(waitFor([&] { return second.fields() == recorded; }, 5000))
        << second.fields().join("|").toStdString() << " != " << recorded.join("|").toStdString();
    // Guards against a match of two consoles that both show nothing: the target set by hand must
    // be in what was recorded.
    EXPECT_EQ(recorded[1], "2");
    QTest::qWait(500); // the replay is over: what it showed last stays
    EXPECT_EQ(second.fields(), recorded);
}

class Plot : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(console.start("/dev/ttyS0"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&console.window()));
    }
    // Finds the window by its title among those on the screen, so it can tell whether the pilot
    // sees a plot, where console.plot() tells only whether one was made.
    QWidget* plotWindow() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == u("深度曲线")) return w;
        return nullptr;
    }

    // The order matters: the session is built on the port and the console on both, and they are
    // destroyed in reverse, so the port outlives its users.
    FakePort port;
    sub::Session session{port, [](std::chrono::milliseconds) {}};
    sub::Console console{port, session};
};

TEST_F(Plot, OpensWithF2AndShowsWhatArrives)
{
    EXPECT_EQ(plotWindow(), nullptr); // nothing until asked for
    EXPECT_EQ(console.plot(), nullptr);
    port.feed({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01});
    // Long enough for a tick of 100 ms to read the bytes before the plot is opened, so that the
    // first point has to come from the history.
    QTest::qWait(250);
    QTest::keyClick(&console.window(), Qt::Key_F2);
    ASSERT_NE(plotWindow(), nullptr);
    ASSERT_NE(console.plot(), nullptr);
    // The dive so far is there at once, and what follows is added.
    EXPECT_EQ(console.plot()->pointCount(sub::Field::CurrentDepth), 1);
    QTest::qWait(1100); // into the next second: a point of its own
    // Two records: the current depth goes from 300 to 301, and the target depth gets its first
    // value, hence two points and one point below.
    port.feed({0x10, 0x87, 0x2D, 0x01, 0x10, 0x86, 0x2C, 0x01});
    QTest::qWait(1100); // drawn within a second
    EXPECT_EQ(console.plot()->pointCount(sub::Field::CurrentDepth), 2);
    EXPECT_EQ(console.plot()->pointCount(sub::Field::TargetDepth), 1);

    TempDir dir;
    const QString png = QString::fromStdString((dir.path() / "plot.png").string());
    ASSERT_TRUE(console.plot()->savePicture(png));
    // Loading the file again shows that it is a picture that can be read, not merely that
    // something was written.
    EXPECT_FALSE(QImage(png).isNull());
}

TEST_F(Plot, HoldsABoundedNumberOfPointsAfterALongRun)
{
    console.showPlot();
    ASSERT_NE(plotWindow(), nullptr);
    std::vector<sub::Reading> readings;
    // One reading per field, all of the same value. The readings serve for every tick, since only
    // the times in the report matter to the number of points.
    for (const sub::Field f : sub::allFields()) readings.push_back({f, 1234, 0});
    // Two hours of every field at every tick, fed straight in as the session would.
    const sub::TimePoint start = sub::SteadyClock::now();
    // 72000 ticks of 100 ms are 7200 s. The times are made up from the tick number, so two hours
    // pass as fast as the loop runs.
    for (sub::Tick t = 0; t < 72000; ++t) {
        const sub::TickReport report{t, start + t * std::chrono::milliseconds(100), {}, readings};
        console.history().onTick(report);
        console.plot()->onTick(report);
        // Drawn once per simulated minute, 120 times in all, so that whatever refreshing does to
        // the points takes part in the long run as well.
        if (t % 600 == 0) console.plot()->refresh();
    }
    console.plot()->refresh();
    for (const sub::Field f : sub::allFields()) {
        // Kept one by one the readings would come to 72000 per field; both limits hold only if the
        // plot and the history thin them out as they go.
        EXPECT_LE(console.plot()->pointCount(f), sub::DepthPlot::kMostPoints);
        EXPECT_LE(console.history().points(f).size(), sub::ReadingHistory::kMaxPoints);
    }
}

TEST(PlotAtStart, PlotOptionOpensItWithTheMainWindow)
{
    if (::system("command -v xvfb-run >/dev/null && command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs xvfb-run and xdotool";
    Pty pty;
    // The console runs in the background while xdotool waits for a visible window with exactly
    // this title and prints its number. If none appears, timeout ends the search after 20 s with
    // nothing printed. The console is killed in both cases, or it would keep the shell's output
    // open.
    const std::string script = "QT_QPA_PLATFORM=xcb " SUBCONSOLE_EXECUTABLE " --plot --port " + pty.device() +
                               " 2>/dev/null & pid=$!; timeout 20 xdotool search --sync --onlyvisible --name '^深度曲线$' "
                               "| head -1; kill $pid";
    QProcess x;
    x.start("xvfb-run", {"-a", "sh", "-c", QString::fromStdString(script)});
    // Longer than the script's own 20 s, so that a missing window shows as empty output and not as
    // a failed wait.
    ASSERT_TRUE(x.waitForFinished(30000));
    EXPECT_FALSE(QString::fromLocal8Bit(x.readAllStandardOutput()).trimmed().isEmpty()) << "no window 深度曲线";
}

} // namespace
