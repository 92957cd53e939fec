// SPDX-License-Identifier: GPL-3.0-or-later
// The session's verbs as the operator uses them: what each logs, sends and answers.
#include "sessionfixture.h"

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

} // namespace
