// SPDX-License-Identifier: GPL-3.0-or-later
// subconsole --replay as a pilot starts it: the real program, offscreen, replaying a capture
// into a recording of its own.
#include "recording/rawcapture.h"

#include "telemetry/field.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fstream>

namespace {

// A marker, then three seconds of a depth record each 100 ms, 10.05 m going down 0.05 m a record.
QString capture(const QTemporaryDir& dir)
{
    const QString file = dir.filePath("dive-20261222-081428.raw");
    std::ofstream out(file.toStdString());
    const std::uint8_t marker[] = {0xB3, 0x8F, 0x80};
    out << sub::kRawCaptureHeading << "\n" << sub::rawCaptureLine(50, marker);
    for (int i = 1; i <= 30; ++i) {
        const int raw = 20 * 10 + 10 + i; // 20 d + 10 for d = 10 m, and on by 0.05 m
        const std::uint8_t record[] = {0x10, 0x87, std::uint8_t(raw & 0xFF), std::uint8_t(raw >> 8)};
        out << sub::rawCaptureLine(i * 100, record);
    }
    return file;
}

struct ReplayRun {
    QString err;
    QStringList csv;
};

// Runs the console until it says the replay has ended, then ends it as a signal would.
ReplayRun replay(const QStringList& args, const QTemporaryDir& dir)
{
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, args);
    ReplayRun run;
    QElapsedTimer waited;
    waited.start();
    while (!run.err.contains("has ended") && waited.elapsed() < 10000 && console.state() != QProcess::NotRunning) {
        console.setReadChannel(QProcess::StandardError);
        console.waitForReadyRead(100);
        run.err += QString::fromLocal8Bit(console.readAllStandardError());
    }
    if (console.state() != QProcess::NotRunning) console.terminate();
    console.waitForFinished(5000);
    run.err += QString::fromLocal8Bit(console.readAllStandardError());
    const QStringList csvs = QDir(dir.filePath("again")).entryList({"*.csv"});
    if (!csvs.isEmpty()) {
        QFile f(dir.filePath("again/" + csvs.front()));
        if (f.open(QIODevice::ReadOnly)) run.csv = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    return run;
}

TEST(ConsoleReplay, PlaysEveryRecordAndSaysWhenItHasEnded)
{
    for (const char* speed : {"100", "inf"}) {
        QTemporaryDir dir;
        const ReplayRun run = replay({"--replay", capture(dir), "--speed", speed, "--record", dir.filePath("again")}, dir);
        EXPECT_TRUE(run.err.contains("has ended (3.0 s recorded)")) << speed << ": " << run.err.toStdString();
        ASSERT_EQ(run.csv.size(), 31) << speed; // the heading and a row for each record
        // The current depth, and nothing in every other field's column, nor in the marks', nor among
        // the suspect.
        const QString others = QString(",").repeated(static_cast<int>(sub::kFieldCount) + 1);
        EXPECT_TRUE(run.csv[1].endsWith(",10.05" + others)) << run.csv[1].toStdString();
        EXPECT_TRUE(run.csv[30].endsWith(",11.5" + others)) << run.csv[30].toStdString();
    }
}

// The replay judges the readings by the limits it is given: deeper than --max-depth is kept apart.
TEST(ConsoleReplay, TakesTheDepthsLimitsFromItsCommandLine)
{
    QTemporaryDir dir;
    const ReplayRun run =
        replay({"--replay", capture(dir), "--speed", "inf", "--max-depth", "11", "--record", dir.filePath("again")}, dir);
    ASSERT_EQ(run.csv.size(), 31) << run.err.toStdString();
    const QString others = QString(",").repeated(static_cast<int>(sub::kFieldCount) + 1);
    EXPECT_TRUE(run.csv[20].endsWith(",11" + others)) << run.csv[20].toStdString();
    EXPECT_TRUE(run.csv[21].endsWith(",current_depth_m=11.05")) << run.csv[21].toStdString();
    EXPECT_TRUE(run.csv[30].endsWith(",current_depth_m=11.5")) << run.csv[30].toStdString();
}

// A log of a million entries at one time (45 MB) neither freezes the window nor holds the end:
// the replay shows them a thousand a step, and SIGTERM ends it as it ends any run.
TEST(ConsoleReplay, AHugeLogHoldsNothingUpAndASignalEndsItAtOnce)
{
    QTemporaryDir dir;
    const QString raw = capture(dir);
    {
        std::ofstream log(dir.filePath("dive-20261222-081428-log.txt").toStdString());
        for (int i = 0; i < 1000000; ++i) log << "1000\t2026-12-22T08:14:29.000+00:00\t记录 " << i << "\n";
    }
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, {"--replay", raw, "--dive-display"});
    ASSERT_TRUE(console.waitForStarted(5000));
    QString err;
    QElapsedTimer waited;
    waited.start();
    while (!err.contains("replaying") && waited.elapsed() < 10000) {
        console.waitForReadyRead(100);
        err += QString::fromLocal8Bit(console.readAllStandardError());
    }
    ASSERT_TRUE(err.contains("replaying")) << err.toStdString();
    // Into the entries of 1.0 s.
    QThread::msleep(1500);
    ASSERT_EQ(console.state(), QProcess::Running);
    console.terminate();
    // Within a second, and more than enough: before, it took 42 s.
    EXPECT_TRUE(console.waitForFinished(5000));
    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console.exitCode(), 128 + 15);
    if (console.state() != QProcess::NotRunning) console.kill();
}

TEST(ConsoleReplay, RefusesWhatItCannotPlay)
{
    QTemporaryDir dir;
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--speed", "4"}, "--speed is for --replay"},
        {{"--replay", capture(dir), "--speed", "0"}, "above 0"},
        {{"--replay", capture(dir), "--port", "/dev/ttyS0"}, "opens no port"},
        {{"--replay", "/dev/zero"}, "not a raw capture"},
    };
    for (const auto& c : cases) {
        QProcess console;
        console.start(SUBCONSOLE_EXECUTABLE, c.args);
        ASSERT_TRUE(console.waitForFinished(5000)) << c.says;
        EXPECT_EQ(console.exitCode(), 2) << c.says;
        EXPECT_TRUE(QString::fromLocal8Bit(console.readAllStandardError()).contains(c.says)) << c.says;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
