// SPDX-License-Identifier: GPL-3.0-or-later
// Recording and replay with the real executables against the simulator.
#include "consoleprocess.h"
#include "endtoend.h"
#include "recording/rawcapture.h"

#include <QDateTime>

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

TEST(Recording, AFullDiskStopsTheRecordingAndTheConsoleGoesOn)
{
    // A 16 KiB file system of its own, in a mount namespace of its own.
    if (::system("unshare -m sh -c 'mount -t tmpfs -o size=16k tmpfs /mnt' 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    Simulator sim({"--full-rate"});
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console.setProcessEnvironment(env);
    const QString script = "mount -t tmpfs -o size=16k tmpfs /mnt && exec \"$0\" --port \"$1\" --record /mnt/dives";
    console.start("unshare", {"-m", "sh", "-c", script, SUBCONSOLE_EXECUTABLE, sim.device()});
    ASSERT_TRUE(console.waitForStarted(5000));
    QString err;
    waitFor([&] {
        err += QString::fromLocal8Bit(console.readAllStandardError());
        return err.contains("recording stopped") || console.state() == QProcess::NotRunning;
    }, 30000);
    EXPECT_FALSE(console.waitForFinished(1500)) << "the console must go on"; // still running
    err += QString::fromLocal8Bit(console.readAllStandardError());
    EXPECT_EQ(err.count("subconsole: recording stopped: disk full"), 1) << err.toStdString();
    console.terminate();
    console.waitForFinished(5000);
}

TEST(Replay, ARecordedDiveReplaysIntoASecondConsole)
{
    TempDir dir;
    QStringList recorded;
    {
        Simulator sim({});
        ConsoleOnSimulator first(sim, dir.path());
        ASSERT_TRUE(first.loaded) << first.recordingError;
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
