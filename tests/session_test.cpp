// SPDX-License-Identifier: GPL-3.0-or-later
// The session's verbs as the operator uses them: what each logs, sends and answers.
#include "sessionfixture.h"

#include "inutc.h"

#include <gtest/gtest.h>

namespace {

using Outcome = sub::CommandOutcome;

// A fixture of its own for each entry means that the log and the port's writes hold only what that
// entry caused.
TEST(Session, EachTargetDepthEntryIsLoggedAnsweredAndSent)
{
    // A frame carries the depth low byte first, in steps of 0.05 m, and ends in the low byte of
    // the sum of the five bytes after B3 8F: 12.5 m is 250, or FA 00, and 10+80+06+FA+00 = 190 hex
    // leaves 90. "1.2.3" is logged as typed but sent as 24 steps, 1.2 m.
    const struct {
        const char* entry;
        Outcome outcome;
        const char* log; // after "    设定目标深度:"
        std::vector<Bytes> frames;
    } cases[] = {
        {"12.5", Outcome::Sent, "12.5米", {{0xB3, 0x8F, 0x10, 0x80, 0x06, 0xFA, 0x00, 0x90}}},
        {"", Outcome::Empty, "", {}},
        {"60.03", Outcome::TooDeep, "60.03米设定的深度大于60米！", {}},
        {"1.2.3", Outcome::Sent, "1.2.3米", {{0xB3, 0x8F, 0x10, 0x80, 0x06, 0x18, 0x00, 0xAE}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        SessionOnFakePort run;
        run.session.beginTargetDepth();
        EXPECT_EQ(run.session.submitTargetDepth(c.entry), c.outcome);
        EXPECT_EQ(run.log.text, std::string("    设定目标深度:") + c.log);
        EXPECT_EQ(run.port.writes, c.frames);
    }
}

TEST(Session, RetryAndCancelAreLogged)
{
    SessionOnFakePort run;
    run.session.beginTargetDepth();
    // Retry and cancel are to follow a refusal, so any other outcome ends the test here.
    ASSERT_EQ(run.session.submitTargetDepth("70"), Outcome::TooDeep);
    run.session.retryTargetDepth();
    run.session.cancelTargetDepth();
    EXPECT_EQ(run.log.text, "    设定目标深度:70米设定的深度大于60米！重新设置。取消设定");
    EXPECT_TRUE(run.port.writes.empty());
}

TEST(Session, EverySinkHearsOfEveryTickAtTheTimeItWasGiven)
{
    SessionOnFakePort run;
    RecordingSink second;
    // Added before the first tick, so it must hear of both, the one without bytes included.
    run.session.addSink(second);
    const sub::TimePoint start = run.clock.time;
    run.tick(kMarker);
    run.tick();
    const std::vector<sub::TimePoint> expected{start + std::chrono::milliseconds(100), start + std::chrono::milliseconds(200)};
    EXPECT_EQ(run.sink.times, expected);
    EXPECT_EQ(second.times, expected);
    EXPECT_EQ(second.ticks, (std::vector<sub::Tick>{1, 2}));
}

// A mark goes into the log with its time of day in the tick after the press, and that tick
// carries it; a second press in the same tick is the same mark. A replay's marks are the
// recorded run's: the pilot makes none there, and a recorded one is a mark again as it is shown.
TEST(Session, AMarkIsLoggedWithItsTimeAndCarriedByItsTick)
{
    const InUtc utc;
    SessionOnFakePort run;
    run.tick(kMarker);
    EXPECT_EQ(run.session.mark(), 1);
    EXPECT_EQ(run.session.mark(), 1);
    EXPECT_TRUE(run.log.text.empty());
    run.tick();
    EXPECT_EQ(run.session.mark(), 2);
    run.tick();
    run.tick();
    EXPECT_EQ(run.log.text, "标记 1 08:00:00标记 2 08:00:00");
    EXPECT_EQ(run.sink.markers, (std::vector<std::pair<sub::Tick, int>>{{2, 1}, {3, 2}}));
    EXPECT_EQ(run.log.entries[0].at, run.sink.stamps[1]);

    SessionOnFakePort replay;
    replay.session.refuseCommands();
    replay.session.followRecordedLog();
    EXPECT_EQ(replay.session.mark(), 0);
    replay.tick();
    replay.session.showRecordedLogEntry("标记 7 09:30:12", false, replay.clock.time + std::chrono::milliseconds(50));
    replay.session.showRecordedLogEntry("标记 七", false, replay.clock.time + std::chrono::milliseconds(60));
    replay.tick();
    replay.tick();
    EXPECT_EQ(replay.sink.markers, (std::vector<std::pair<sub::Tick, int>>{{2, 7}}));
    EXPECT_EQ(replay.log.text, "标记 7 09:30:12标记 七");
}

} // namespace
