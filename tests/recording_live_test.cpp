// SPDX-License-Identifier: GPL-3.0-or-later
// Recording and replay with the real executables against the simulator.
#include "consoleprocess.h"
#include "endtoend.h"
#include "pseudoterminal.h"
#include "recording/rawcapture.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

std::int64_t lastCapturedMs(const fs::path& raw)
{
    std::ifstream in(raw);
    std::int64_t last = -1;
    for (std::string line; std::getline(in, line);)
        if (auto read = sub::parseRawCaptureLine(line)) last = read->ms;
    return last;
}

// The last CSV row: its time_ms, and its wall time.
std::pair<std::int64_t, QDateTime> lastRow(const fs::path& csv)
{
    std::ifstream in(csv);
    std::string line, last;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) last = line;
    const QStringList cells = QString::fromStdString(last).split(',');
    if (cells.size() < 2) return {-1, {}};
    return {cells[0].toLongLong(), QDateTime::fromString(cells[1], Qt::ISODateWithMs)};
}

TEST(Recording, AKilledConsoleLosesAtMostTheLastHalfSecond)
{
    Simulator sim({"--full-rate"});
    TempDir dir;
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, {"--port", sim.device(), "--record", QString::fromStdString(dir.path().string())});
    ASSERT_TRUE(console.waitForStarted(5000));
    EXPECT_FALSE(console.waitForFinished(3000));
    const QDateTime killedAt = QDateTime::currentDateTime();
    ::kill(static_cast<pid_t>(console.processId()), SIGKILL);
    ASSERT_TRUE(console.waitForFinished(5000));

    EXPECT_TRUE(QString::fromLocal8Bit(console.readAllStandardError())
                    .contains("subconsole: recording to " + QString::fromStdString(dir.path().string()) + "/dive-"));

    ASSERT_EQ(dir.files(".csv").size(), 1u);
    const auto [rowMs, rowWallTime] = lastRow(dir.files(".csv")[0]);
    ASSERT_GE(rowMs, 0) << "no readings in the CSV";
    ASSERT_TRUE(rowWallTime.isValid());
    EXPECT_GE(rowWallTime.msecsTo(killedAt), 0);
    EXPECT_LE(rowWallTime.msecsTo(killedAt), 500) << "the last row kept is " << rowWallTime.msecsTo(killedAt)
                                                   << " ms older than the kill";
    // The raw capture is kept as far as the CSV.
    const auto raw = dir.files(".raw");
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_GE(lastCapturedMs(raw[0]), rowMs);
}

// The console recording into /mnt/dives on a file system of its own, mounted by `mount` in
// a mount namespace of its own. Once the console has ended, the shell tells its exit
// status and, for each recorded file, its last byte and its last line.
class ConsoleOnItsOwnDisk {
public:
    ConsoleOnItsOwnDisk(const QString& mount, const QString& device)
    {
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
        shell_.start("unshare", {"-m", "sh", "-c", script, SUBCONSOLE_EXECUTABLE, device});
    }
    ~ConsoleOnItsOwnDisk()
    {
        freeze(false);
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        shell_.waitForFinished(10000);
    }

    // Until the recording has started (true) or the console or its disk failed (false).
    bool recording()
    {
        waitFor([&] { return read(), err_.contains("recording to") || shell_.state() == QProcess::NotRunning; }, 15000);
        const qsizetype at = out_.indexOf("pid ");
        if (at >= 0) pid_ = out_.mid(at + 4, out_.indexOf('\n', at) - at - 4).toInt();
        return err_.contains("recording to") && pid_ > 0;
    }
    bool mountFailed() { return shell_.waitForFinished(100) && shell_.exitCode() == 99; }
    pid_t pid() const { return pid_; }
    bool freeze(bool frozen)
    {
        return shell_.state() == QProcess::Running &&
               QProcess::execute("nsenter", {"-t", QString::number(shell_.processId()), "-m", "fsfreeze",
                                             frozen ? "-f" : "-u", "/mnt"}) == 0;
    }
    // What the shell told once the console ended.
    QString ending(int ms = 10000)
    {
        shell_.waitForFinished(ms);
        read();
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
        out_ += QString::fromLocal8Bit(shell_.readAllStandardOutput());
        err_ += QString::fromLocal8Bit(shell_.readAllStandardError());
    }

    QProcess shell_;
    QString out_, err_;
    pid_t pid_ = 0;
};

// Every file that ConsoleOnItsOwnDisk told of is empty or ends with a newline.
bool endsInWholeLines(const QString& ending)
{
    return ending.count(" ends ") == 3 && !ending.contains(QRegularExpression(" ends (?!0a\\n)[0-9a-f]"));
}

TEST(Recording, AFullDiskStopsTheRecordingLeavesWholeLinesAndTheConsoleGoesOn)
{
    // A 16 KiB file system of its own, in a mount namespace of its own.
    if (::system("unshare -m sh -c 'mount -t tmpfs -o size=16k tmpfs /mnt' 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    Simulator sim({"--full-rate"});
    ConsoleOnItsOwnDisk console("mount -t tmpfs -o size=16k tmpfs /mnt", sim.device());
    ASSERT_TRUE(console.recording()) << console.err().toStdString();
    waitFor([&] { return console.err().contains("recording stopped"); }, 30000);
    QTest::qWait(1500);
    ASSERT_EQ(::kill(console.pid(), 0), 0) << "the console must go on";
    EXPECT_EQ(console.err().count("subconsole: recording stopped: disk full"), 1) << console.err().toStdString();
    ::kill(console.pid(), SIGTERM);
    const QString ending = console.ending();
    EXPECT_TRUE(ending.contains("status 143")) << ending.toStdString();
    // Each file ends with a whole line.
    EXPECT_TRUE(endsInWholeLines(ending)) << ending.toStdString();
}

TEST(Recording, AFrozenDiskHoldsUpNothingAndTheConsoleStillEndsOnASignal)
{
    if (::getuid() != 0) GTEST_SKIP() << "a frozen file system needs root (a loop mount and fsfreeze)";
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
    const ConsoleRun run = runConsole({"--record", QString::fromStdString(dives.string()), "--port", "/dev/no-such-port"});
    EXPECT_EQ(run.status, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromUtf8("串口错误 1："))) << run.err.toStdString();
    EXPECT_FALSE(fs::exists(dives));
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
        QTimer::singleShot(50, &console.window(), [&] { console.press("Command3"); });
        EXPECT_EQ(QApplication::exec(), 0);
    }
    const auto logs = dir.files("-log.txt");
    ASSERT_EQ(logs.size(), 1u);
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
        ASSERT_TRUE(waitFor([&] { return first.atRest(); }, 2000));
        first.setTargetDepth("2");
        ASSERT_TRUE(waitFor([&] { return first.field(sub::Field::CurrentDepth).toDouble() >= 1.0; }, 4000)) << first.field(sub::Field::CurrentDepth).toStdString();
        QTest::qWait(300);
        recorded = first.fields();
    }
    const auto raw = dir.files(".raw");
    ASSERT_EQ(raw.size(), 1u);

    Simulator replay({"--replay", QString::fromStdString(raw[0].string()), "--speed", "4"});
    ConsoleOnSimulator second(replay);
    ASSERT_TRUE(second.loaded);
    EXPECT_TRUE(waitFor([&] { return second.fields() == recorded; }, 5000))
        << second.fields().join("|").toStdString() << " != " << recorded.join("|").toStdString();
    EXPECT_EQ(recorded[1], "2");
    QTest::qWait(500); // the replay is over: what it showed last stays
    EXPECT_EQ(second.fields(), recorded);
}

} // namespace
