// SPDX-License-Identifier: GPL-3.0-or-later
// The console with no window and no display at all, as a topside computer runs it: on a real
// pseudo-terminal, recording, its log on stdout, ended by a signal, a lost line or the end of
// a replay.
#include "consoleprocess.h"
#include "pseudoterminal.h"
#include "textlines.h"

#include "telemetry/decoding.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>

namespace {

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// No DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM.
QProcessEnvironment withoutAnyDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    return env;
}

std::vector<std::uint8_t> frame(std::uint16_t depthRaw)
{
    std::vector<std::uint8_t> f(sub::kStreamMarker.begin(), sub::kStreamMarker.end());
    for (int m = 1; m <= sub::kMotorCount; ++m) sub::recordOf(sub::motorField(m), 750).appendTo(f);
    sub::recordOf(sub::Field::CurrentDepth, depthRaw).appendTo(f);
    return f;
}

// The console headless on a pty, fed a frame every 100 ms for `seconds`, with one self-test
// result among them (a status log entry).
void feed(Pty& pty, double seconds)
{
    for (int i = 0; i < seconds * 10; ++i) {
        std::vector<std::uint8_t> bytes = frame(static_cast<std::uint16_t>(10 + i));
        if (i == 5) sub::Record{sub::kSelfTestResultId, sub::RecordKind::SelfTestResult, 3}.appendTo(bytes);
        pty.write(bytes);
        QThread::msleep(100);
    }
}

TEST(Headless, RecordsAndLogsWithNoDisplayAndEndsInOrderOnEachSignal)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        const std::string name = std::string("SIG") + sigabbrev_np(signal);
        SCOPED_TRACE(name);
        Pty pty;
        TempDir dir;
        QProcess console;
        console.setProcessEnvironment(withoutAnyDisplay());
        console.start(SUBCONSOLE_EXECUTABLE, {"--headless", "--port", QString::fromStdString(pty.device()), "--record",
                                              QString::fromStdString(dir.path().string())});
        ASSERT_TRUE(console.waitForStarted(5000));
        feed(pty, 1.5);
        ::kill(static_cast<pid_t>(console.processId()), signal);
        ASSERT_TRUE(console.waitForFinished(5000));
        EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(console.exitCode(), 128 + signal);

        // Each status log entry a line, its time of day first; what the run came to, then its
        // end, last.
        const QStringList out = QString::fromUtf8(console.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(out.size(), 4) << out.join('|').toStdString();
        const QRegularExpression timed("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
        for (const QString& line : out) EXPECT_TRUE(timed.match(line).hasMatch()) << line.toStdString();
        EXPECT_TRUE(out[0].endsWith(u(" 串口：") + QString::fromStdString(pty.device()))) << out[0].toStdString();
        EXPECT_TRUE(out[1].endsWith(u(" 电机3自检成功！"))) << out[1].toStdString();
        EXPECT_TRUE(out[2].contains(u(" 运行小结：时长 0:00:0"))) << out[2].toStdString();
        EXPECT_TRUE(out[3].endsWith(u(" 运行结束：收到信号 ") + QString::fromStdString(name))) << out[3].toStdString();

        // The recording is the windowed console's: rows for the frames, the same last line.
        ASSERT_EQ(dir.files(".csv").size(), 1u);
        EXPECT_GE(linesOf(dir.files(".csv")[0]).size(), 10u);
        const auto log = linesOf(dir.files("-log.txt")[0]);
        ASSERT_EQ(log.size(), 4u);
        EXPECT_TRUE(log.back().ends_with("\t运行结束：收到信号 " + name)) << log.back();
        EXPECT_TRUE(console.readAllStandardError().contains("recording to"));
    }
}

TEST(Headless, ALostLineEndsItWithThePortErrorOnStderrAndStatusOne)
{
    Pty pty;
    QProcess console;
    console.setProcessEnvironment(withoutAnyDisplay());
    console.start(SUBCONSOLE_EXECUTABLE, {"--headless", "--port", QString::fromStdString(pty.device())});
    ASSERT_TRUE(console.waitForStarted(5000));
    feed(pty, 0.5);
    pty.hangUp();
    ASSERT_TRUE(console.waitForFinished(5000));
    EXPECT_EQ(console.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(console.readAllStandardError()).contains(u("串口错误 9：")));
}

// A file name with a newline or an escape in it breaks no message in two and takes over no
// terminal: on stderr and in the status log on stdout it is written with C escapes.
TEST(Headless, NamesWithControlCharactersAreEscapedInOneLineMessages)
{
    TempDir dir;
    const std::filesystem::path capture = dir.path() / "dive\n\x1b[2J.raw";
    std::ofstream(capture) << "# subconsole raw capture 1\n100 B38F8010870A01\n";
    QProcess console;
    console.setProcessEnvironment(withoutAnyDisplay());
    console.start(SUBCONSOLE_EXECUTABLE, {"--headless", "--replay", QString::fromStdString(capture.string()), "--speed", "10"});
    ASSERT_TRUE(console.waitForFinished(10000));
    const std::string escaped = "dive\\n\\x1b[2J";
    const std::string err = console.readAllStandardError().toStdString();
    EXPECT_NE(err.find("replaying " + dir.path().string() + "/" + escaped + ".raw, which says nowhere"), std::string::npos)
        << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    const std::string out = console.readAllStandardOutput().toStdString();
    EXPECT_NE(out.find("回放：找不到这次下潜的日志 " + escaped + "-log.txt\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}

// The broker's password, in the environment the console was started with, is gone from it once
// the run is under way, broker or none: a program the user runs meanwhile cannot read it in
// /proc/PID/environ.
TEST(Headless, ThePasswordLeavesTheEnvironmentAtOnce)
{
    Pty pty;
    QProcess console;
    QProcessEnvironment env = withoutAnyDisplay();
    env.insert("SUBCONSOLE_MQTT_PASSWORD", "s3cret-in-env");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, {"--headless", "--port", QString::fromStdString(pty.device())});
    ASSERT_TRUE(console.waitForStarted(5000));
    QByteArray said;
    for (int i = 0; i < 50 && !said.contains("without a window"); ++i) {
        console.waitForReadyRead(100);
        said += console.readAllStandardError();
    }
    ASSERT_TRUE(said.contains("without a window")) << said.toStdString();
    std::ifstream environ("/proc/" + std::to_string(console.processId()) + "/environ");
    const std::string text{std::istreambuf_iterator<char>(environ), {}};
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    console.terminate();
    ASSERT_TRUE(console.waitForFinished(5000));
}

// A replay without a window plays to the capture's end and ends there by itself.
TEST(Headless, AReplayEndsWhenTheCaptureHasBeenPlayed)
{
    TempDir dir;
    const std::filesystem::path capture = dir.path() / "dive-20261222-080000.raw";
    {
        std::ofstream out(capture);
        out << "# subconsole raw capture 1\n# started 2026-12-22T08:00:00.000+00:00\n";
        for (int i = 1; i <= 30; ++i) out << i * 100 << " B38F8010870A01\n";
    }
    QProcess console;
    QProcessEnvironment env = withoutAnyDisplay();
    env.insert("TZ", "UTC");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, {"--headless", "--replay", QString::fromStdString(capture.string()), "--speed", "10"});
    ASSERT_TRUE(console.waitForFinished(10000));
    EXPECT_EQ(console.exitCode(), 0);
    const QString out = QString::fromUtf8(console.readAllStandardOutput());
    EXPECT_TRUE(out.contains(u("回放：找不到这次下潜的日志 dive-20261222-080000-log.txt"))) << out.toStdString();
    EXPECT_TRUE(out.trimmed().endsWith(u("运行结束：回放结束"))) << out.toStdString();
    const QString err = QString::fromUtf8(console.readAllStandardError());
    EXPECT_TRUE(err.contains("has ended (3.0 s recorded)"));
    // Which start its times count from, said once.
    EXPECT_EQ(err.count("replaying "), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(QString::fromStdString("replaying " + capture.string() +
                                                    ", recorded from 2026-12-22T08:00:00.000+00:00 (its start line)")))
        << err.toStdString();
}

} // namespace
