// SPDX-License-Identifier: GPL-3.0-or-later
// What the dive display shows, from the ticks of a session on a fake port and a fake clock.
#include "session/divereadout.h"

#include "session/alarm.h"

#include "fakeplayer.h"
#include "inutc.h"
#include "sessionfixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;
using sub::DiveReadout;

// One record of each kind behind a marker, in counts of 5 hundredths. Depth carries an offset of
// 10 counts and target none: 1455 becomes 291 + 10 = 301, 1250 becomes 250. Division drops what is
// under a full count, so 1004 is sent as 1000. The lowest depth that fits is -50, which is count
// 0; anything a full count lower would wrap round in the unsigned 16 bits.
Bytes depthAndTarget(sub::Hundredths depth, sub::Hundredths target)
{
    return kMarker + recordBytes(0x10, sub::RecordKind::Measurement, std::uint16_t(depth / 5 + 10)) +
           recordBytes(0x10, sub::RecordKind::TargetDepth, std::uint16_t(target / 5));
}

// The readout is built from run.session, so run has to stay declared before it.
struct ReadoutOnASession {
    ReadoutOnASession()
    {
        run.session.addSink(readout);
        run.session.addLogListener(readout);
        run.session.reconnectWhenLost();
        // A marker with no record behind it: the first test still finds all texts empty after this
        // tick.
        run.tick(kMarker);
    }
    // `ticks` ticks, the depth going by `step` hundredths each.
    void dive(int ticks, sub::Hundredths from, sub::Hundredths step, sub::Hundredths target = 1250)
    {
        for (int i = 0; i < ticks; ++i) run.tick(depthAndTarget(from + step * i, target));
    }
    // Ticks that bring no bytes, 100 ms each; a span that is no multiple of 100 ms is rounded up.
    void quiet(std::chrono::milliseconds span)
    {
        for (auto t = 0ms; t < span; t += 100ms) run.tick();
    }
    DiveReadout::Texts texts() const { return readout.texts(); }

    SessionOnFakePort run;
    DiveReadout readout{run.session};
};

TEST(DiveReadout, TheFiguresTheDifferenceWithItsSignAndTheTimeSinceTheLastRecord)
{
    ReadoutOnASession r;
    EXPECT_EQ(r.texts(), DiveReadout::Texts{}); // nothing has come: nothing is shown
    r.dive(1, 1455, 0, 1250);
    DiveReadout::Texts t = r.texts();
    EXPECT_EQ(t.depth, (DiveReadout::Figure{"14.55", false}));
    EXPECT_EQ(t.target, (DiveReadout::Figure{"12.50", false}));
    EXPECT_EQ(t.difference, (DiveReadout::Figure{"深于目标 2.05", false}));
    EXPECT_EQ(t.sinceRecord, "0.0 秒");
    EXPECT_EQ(t.speed.text, ""); // not yet
    EXPECT_EQ(t.banner, "");

    // Each a step, believed when the next record says it again.
    r.dive(2, 1000, 0, 1250);
    EXPECT_EQ(r.texts().difference.text, "浅于目标 2.50");
    r.dive(2, 1250, 0, 1250);
    EXPECT_EQ(r.texts().difference.text, "0.00");
    r.dive(2, -50, 0, 0);
    EXPECT_EQ(r.texts().depth.text, "-0.50");
    r.quiet(700ms);
    EXPECT_EQ(r.texts().sinceRecord, "0.7 秒");
    r.quiet(14300ms);
    EXPECT_EQ(r.texts().sinceRecord, "15 秒");
    r.quiet(60s);
    EXPECT_EQ(r.texts().sinceRecord, "1 分 15 秒");
}

// A descent with depths damaged on the line now and then (deeper than any dive, or a jump the
// vehicle cannot make) reads tick for tick as the same descent on a clean line.
TEST(DiveReadout, ADamagedDepthMovesNeitherTheFiguresNorTheSpeedNorTheDifference)
{
    ReadoutOnASession clean, noisy;
    for (int i = 0; i < 100; ++i) {
        const sub::Hundredths depth = 1000 + 5 * i;
        clean.run.tick(depthAndTarget(depth, 1250));
        const sub::Hundredths damaged = i % 17 == 5 ? 131525 : i % 23 == 7 ? depth + 3000 : depth;
        noisy.run.tick(i % 17 == 5 || i % 23 == 7 ? depthAndTarget(damaged, 1250) + depthAndTarget(depth, 1250)
                                                  : depthAndTarget(depth, 1250));
        const DiveReadout::Texts a = noisy.texts(), b = clean.texts();
        ASSERT_EQ(a.depth, b.depth) << "tick " << i;
        ASSERT_EQ(a.target, b.target) << "tick " << i;
        ASSERT_EQ(a.difference, b.difference) << "tick " << i;
        ASSERT_EQ(a.speed, b.speed) << "tick " << i;
    }
    // Eleven damaged among 211 readings: 200 taken, and the eleven.
    EXPECT_EQ(noisy.run.sink.damaged.size(), 11u);
    EXPECT_EQ(noisy.texts().quality, "可疑读数 5.2%（近1分钟）");
    EXPECT_EQ(clean.texts().quality, "可疑读数 0.0%（近1分钟）");
    EXPECT_EQ(ReadoutOnASession().texts().quality, "") << "nothing came";
}

// Five seconds of readings, least squares: 0.05 m every half second is 6 m/min downwards.
TEST(DiveReadout, TheVerticalSpeedOverTheLastFiveSecondsWithItsWay)
{
    // At 100 ms a tick, i / 5 * 5 is a staircase of one count every half second. Rising loses 5
    // hundredths a tick, 0.5 m/s or 30 m/min, and the word replaces the minus sign. In the holding
    // case the lone 1005 readings tilt the fitted line by only a few hundredths of a metre per
    // minute at most, so it rounds to 0.0 and gets no word.
    const struct {
        const char* name;
        int ticks;
        std::function<sub::Hundredths(int)> depth; // at tick i
        const char* speed;
    } cases[] = {
        {"too soon", 40, [](int i) { return 1000 + i / 5 * 5; }, ""},
        {"diving", 60, [](int i) { return 1000 + i / 5 * 5; }, "下潜 6.0"},
        {"rising", 80, [](int i) { return 3000 - i * 5; }, "上浮 30.0"},
        {"holding, with one step back and forth", 60, [](int i) { return i % 20 == 7 ? 1005 : 1000; }, "0.0"},
    };
    // A new session for each case, so no readings of one case enter the fit of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadoutOnASession r;
        for (int i = 0; i < c.ticks; ++i) r.run.tick(depthAndTarget(c.depth(i), 1250));
        EXPECT_EQ(r.texts().speed.text, c.speed);
    }
}

TEST(DiveReadout, AfterASilenceTheSpeedWaitsForFreshReadingsAndOldValuesAreMarked)
{
    ReadoutOnASession r;
    r.dive(60, 1000, 1);
    EXPECT_FALSE(r.texts().speed.text.empty());
    // Just past the limit: the banner test shows that one full second is not stale yet.
    r.quiet(1100ms);
    DiveReadout::Texts t = r.texts();
    EXPECT_TRUE(t.depth.stale);
    EXPECT_TRUE(t.target.stale);
    EXPECT_TRUE(t.difference.stale);
    EXPECT_EQ(t.speed.text, ""); // an old depth has no speed
    r.quiet(5s);
    // The depth jumps from about 10.5 m to 15 m across the gap. A line fitted through both sides
    // would show a dive that never took place, so the 20 new readings have to stand alone and are
    // too few.
    r.dive(20, 1500, 1);
    t = r.texts();
    EXPECT_FALSE(t.depth.stale);
    EXPECT_EQ(t.speed.text, ""); // two seconds of readings since the silence
    // Goes on from where the last 20 ticks stopped, making 45 unbroken readings. Only the
    // direction is checked, not the figure.
    r.dive(25, 1520, 1);
    EXPECT_TRUE(r.texts().speed.text.starts_with("下潜 ")) << r.texts().speed.text; // 4.5 s of them
}

TEST(DiveReadout, TheBannerSaysTheLinkIsDownWithTheSecondsCounting)
{
    ReadoutOnASession r;
    r.dive(10, 1000, 0);
    r.quiet(1s);
    EXPECT_EQ(r.texts().banner, ""); // a second is not stale yet
    r.quiet(100ms);
    // Counted as the time since the last record is: the same figure, cut to the tenth.
    EXPECT_EQ(r.texts().banner, "通信中断 1.1 秒");
    EXPECT_EQ(r.texts().sinceRecord, "1.1 秒");
    EXPECT_TRUE(r.texts().bannerWarns);
    r.quiet(11s);
    EXPECT_EQ(r.texts().banner, "通信中断 12 秒");
    EXPECT_EQ(r.texts().sinceRecord, "12 秒");
    r.dive(1, 1000, 0);
    EXPECT_EQ(r.texts().banner, "");
    EXPECT_FALSE(r.texts().bannerWarns);

    // A lost line: at once, in the tick that finds it.
    r.run.port.openError = sub::PortError{2, "No such file or directory"};
    ASSERT_TRUE(r.run.session.lineLost(r.run.clock.now()));
    r.quiet(100ms);
    EXPECT_EQ(r.texts().banner, "通信中断 0.1 秒");
    r.readout.markLineEnded();
    EXPECT_EQ(r.texts().banner, "通信中断，运行已结束");
    // No tick comes any more, but the time since the last record goes on.
    r.readout.passTime(r.run.clock.advance(12s));
    EXPECT_EQ(r.texts().sinceRecord, "12 秒");
}

TEST(DiveReadout, AReplaySaysSoAndWhenItHasEnded)
{
    ReadoutOnASession r;
    r.readout.showReplay("/home/pilot/dives/dive-20261222-081428.raw");
    r.dive(10, 1000, 0);
    EXPECT_EQ(r.texts().banner, "回放 dive-20261222-081428.raw");
    EXPECT_FALSE(r.texts().bannerWarns);
    r.quiet(2s); // a silence in the recorded run
    EXPECT_EQ(r.texts().banner, "回放 dive-20261222-081428.raw　通信中断 2.0 秒");
    EXPECT_EQ(r.texts().bannerName, "dive-20261222-081428.raw");
    EXPECT_TRUE(r.texts().bannerWarns);
    r.run.session.endLine(r.run.clock.advance(100ms));
    r.readout.markReplayEnd();
    EXPECT_EQ(r.texts().banner, "回放 dive-20261222-081428.raw（已结束）");
    EXPECT_FALSE(r.texts().bannerWarns);
}

// The dive's time from the run's start, and the deepest depth of it; both shown once something
// has come.
TEST(DiveReadout, TheDivesTimeAndItsDeepest)
{
    ReadoutOnASession r;
    r.quiet(2s);
    EXPECT_EQ(r.texts().diveTime, "");
    EXPECT_EQ(r.texts().maxDepth.text, "");
    r.dive(20, 1000, 10);
    r.dive(10, 1150, -20);
    const DiveReadout::Texts t = r.texts();
    EXPECT_EQ(t.maxDepth.text, "11.90");
    EXPECT_EQ(t.depth.text, "9.70");
    EXPECT_EQ(t.diveTime, "0:00:05");
    r.quiet(3723s);
    EXPECT_EQ(r.texts().diveTime, "1:02:08");
    EXPECT_EQ(r.texts().maxDepth.text, "11.90");
}

// A motor at ±100 % and the depth alarm are in the banner, each as its own words; the alarm in
// red, a saturated motor alone in amber; a saturated motor whose value is old is not.
TEST(DiveReadout, SaturatedMotorsAndTheDepthAlarmAreInTheBanner)
{
    ReadoutOnASession r;
    FakePlayer player(r.run.clock);
    sub::Alarm alarm(r.run.session, player, {false, 200});
    r.run.session.addSink(alarm);
    r.readout.showDepthAlarm(alarm);
    const auto motors = [](std::uint16_t three, std::uint16_t five) {
        // (2u − 1500) / 5 per cent: 1000 is +100 %, 500 is −100 %.
        return recordBytes(0x03, sub::RecordKind::Measurement, three) + recordBytes(0x05, sub::RecordKind::Measurement, five);
    };
    r.run.tick(depthAndTarget(1000, 1250) + motors(999, 750));
    EXPECT_EQ(r.texts().banner, "");
    r.run.tick(depthAndTarget(1000, 1250) + motors(1000, 750));
    EXPECT_EQ(r.texts().banner, "电机3饱和");
    EXPECT_TRUE(r.texts().bannerCautions);
    EXPECT_FALSE(r.texts().bannerWarns);
    // Steps of the depth, each said twice (two frames in one read), so that each is believed at once.
    r.run.tick(depthAndTarget(1455, 1250) + depthAndTarget(1455, 1250) + motors(1000, 500));
    EXPECT_EQ(r.texts().banner, "深度报警　电机3、5饱和");
    EXPECT_TRUE(r.texts().bannerWarns);
    EXPECT_FALSE(r.texts().bannerCautions);
    r.run.tick(depthAndTarget(1455, 1250));
    r.quiet(1100ms); // the motors' values are old; the depth alarm holds on the last depth heard
    EXPECT_EQ(r.texts().banner, "通信中断 1.1 秒　深度报警");
    r.run.tick(depthAndTarget(1000, 1250) + depthAndTarget(1000, 1250));
    EXPECT_EQ(r.texts().banner, "");
}

TEST(DiveReadout, TheLastFiveLogEntriesEachWithItsTimeOfDay)
{
    // The expected entries hold times of day, which would otherwise shift with the time zone of
    // the machine.
    const InUtc utc;
    ReadoutOnASession r;
    r.run.session.startSelfTest();          // "系统自检:" at 08:00:00.1
    r.run.session.beginTargetDepth();       // "    设定目标深度:"
    r.run.clock.advance(2s);
    r.run.session.submitTargetDepth("12.5"); // "12.5米" at 08:00:02.1
    // These make six entries, so the self-test's, the oldest, drops out. Equal notes are kept
    // apart, the line break becomes a space, and the prompt loses its leading spaces.
    for (int i = 0; i < 3; ++i) r.run.session.note("记录已停止：\n磁盘已满");
    EXPECT_EQ(r.texts().log, (std::vector<std::string>{"08:00:00  设定目标深度:", "08:00:02  12.5米",
                                                        "08:00:02  记录已停止： 磁盘已满", "08:00:02  记录已停止： 磁盘已满",
                                                        "08:00:02  记录已停止： 磁盘已满"}));
}

} // namespace
