// SPDX-License-Identifier: GPL-3.0-or-later
// A recorded dive replayed in the console's windows, as a pilot debriefs it: what the windows
// say of the replay, and the replay as a player. The capture and its log are written by the
// test; the run steps on a fake clock.
#include "recording/capturereader.h"
#include "recording/rawcapture.h"
#include "recording/recordedlog.h"
#include "serial/noport.h"
#include "dive/replay.h"
#include "ui/console.h"

#include "scratchdir.h"
#include "windowsfixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A dive of `seconds`: the depth going down 5 cm a second from 1 m, a record every tick, a
// silence of five seconds at 20 s, and the log's entries `log` (milliseconds and text).
fs::path writeDive(const fs::path& dir, int seconds, const std::vector<std::pair<long long, std::string>>& log)
{
    const fs::path raw = dir / "dive-20261222-081428.raw";
    std::ofstream capture(raw);
    capture << sub::kRawCaptureHeading << "\n" << sub::kRawCaptureStartedComment << "2026-12-22T08:14:28.000+00:00\n";
    capture << sub::rawCaptureLine(100, Bytes{0xB3, 0x8F, 0x80});
    for (long long ms = 200; ms <= seconds * 1000LL; ms += 100) {
        if (ms > 20000 && ms <= 25000) continue;
        const auto depth = static_cast<std::uint16_t>(20 + ms / 1000 + 10);
        capture << sub::rawCaptureLine(ms, kMarker + recordBytes(0x10, sub::RecordKind::Measurement, depth) +
                                               recordBytes(0x10, sub::RecordKind::TargetDepth, 250));
    }
    std::ofstream entries(sub::companionLog(raw));
    for (const auto& [ms, text] : log) entries << ms << "\t2026-12-22T08:14:28.000+00:00\t" << text << "\n";
    return raw;
}

class ReplayInTheWindows : public testing::Test {
protected:
    void start(int seconds, const std::vector<std::pair<long long, std::string>>& log = {})
    {
        const fs::path raw = writeDive(dir.path(), seconds, log);
        std::string error;
        auto capture = sub::CaptureReader::open(raw.string(), error);
        ASSERT_TRUE(capture) << error;
        const sub::WallTime started = *capture->started();
        run.replay(std::make_unique<sub::DirectCaptureFeed>(std::move(capture)), raw.string(), 1, started,
                   sub::readRecordedLog(sub::companionLog(raw)));
        ASSERT_TRUE(console.start({}));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&console.window()));
        console.window().findChild<QTimer*>("Timer1")->stop(); // the test's steps only
    }
    // The replay's timer, `span` of it.
    void play(std::chrono::milliseconds span)
    {
        for (auto t = 0ms; t < span; t += sub::Run::kReplayStep) {
            clock.advance(sub::Run::kReplayStep);
            run.tickDue();
        }
    }
    QString log() { return control<StatusLogField>(&console.window(), "Text11")->logText(); }
    QString field(const char* name) { return control<QLineEdit>(&console.window(), name)->text(); }

    ScratchDir dir{"subconsole-player-test"};
    FakeClock clock;
    sub::Run run{std::make_unique<sub::NoPort>(), clock, [](std::chrono::milliseconds) {}};
    sub::Console console{run};
};

// The main window says it is a replay, and of which dive; its two command buttons are visibly
// unavailable, the reason their tooltip; everything else is as in a live run.
TEST_F(ReplayInTheWindows, TheMainWindowSaysItIsAReplayAndItsCommandsAreUnavailable)
{
    start(3);
    sub::MainWindow& window = console.window();
    EXPECT_EQ(window.windowTitle(), u("潜水艇上位程序机 — 回放 dive-20261222-081428.raw"));
    for (const char* name : {"Command1", "Command2"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(button(&window, name)->isEnabled());
        EXPECT_EQ(button(&window, name)->toolTip(), u("回放中：没有连接潜艇，命令不会发送"));
    }
    EXPECT_TRUE(button(&window, "Command3")->isEnabled());
    EXPECT_TRUE(button(&window, "Command3")->toolTip().isEmpty());
    play(4s);
    ASSERT_TRUE(run.replayOver());
    EXPECT_EQ(window.windowTitle(), u("潜水艇上位程序机 — 回放 dive-20261222-081428.raw（已结束）"));
    EXPECT_EQ(field("Text1"), u(" 1.15"));
}

} // namespace
