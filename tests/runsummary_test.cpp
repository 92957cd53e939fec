// SPDX-License-Identifier: GPL-3.0-or-later
// What a run comes to, from the ticks of a session on a fake port and a fake clock.
#include "dive/runsummary.h"

#include "sessionfixture.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

Bytes depthAndTarget(sub::Hundredths depth, sub::Hundredths target)
{
    return kMarker + recordBytes(0x10, sub::RecordKind::Measurement, std::uint16_t(depth / 5 + 10)) +
           recordBytes(0x10, sub::RecordKind::TargetDepth, std::uint16_t(target / 5));
}

struct SummaryOfASession {
    SummaryOfASession() { run.session.addSink(summary); }
    void dive(std::chrono::milliseconds span, sub::Hundredths depth, sub::Hundredths target = 1000)
    {
        for (auto t = 0ms; t < span; t += 100ms) run.tick(depthAndTarget(depth, target));
    }
    void quiet(std::chrono::milliseconds span)
    {
        for (auto t = 0ms; t < span; t += 100ms) run.tick();
    }
    // As of now: the last tick's time, as a run's end asks it.
    std::string text() const { return summary.logText(run.session.stampNow().sinceStart); }
    std::string json() const { return "{" + summary.members(run.session.stampNow().sinceStart) + "}"; }
    SessionOnFakePort run;
    sub::RunSummary summary{run.session};
};

// Its length, its deepest, the time deeper than the target by more than the band (for as long
// as the depth is believed, a second after its last record), and the outages, each counted from
// the last record before it to the first after it, as the banner counts it; in words for the
// log and as members for the run's topic.
TEST(RunSummary, TheLengthTheDeepestTheTimeBelowTheBandAndTheOutages)
{
    SummaryOfASession s;
    s.dive(10s, 1000);
    s.dive(4s, 1050); // within the band
    s.dive(3s, 1100); // below it: a step of 0.5 m in a tick, believed at its second record, so
                      // 2.8 s from there to its last tick, and the second after
    s.quiet(5s);      // an outage of 5.1 s, from the last record to the next
    s.dive(2s, 1855); // below: 1.9 s, and the second after
    s.quiet(2s);      // an outage of 2.1 s
    s.dive(1s, 900);
    EXPECT_EQ(s.text(),
              "运行小结：时长 0:00:27，最大深度 18.55 米，低于目标 0.50 米以上共 6.9 秒，通信中断 2 次共 7.2 秒");
    EXPECT_EQ(s.json(),
              "{\"length_ms\":27000,\"max_depth_m\":18.55,\"below_band_ms\":6900,\"band_m\":0.5,\"outages\":2,\"outage_ms\":7200}");
}

// An outage still going at the end counts; a line that ends the run at its last tick (or a
// replay's end) is why the run ended, not an outage of it.
TEST(RunSummary, AnOutageGoingOnCountsTheLineThatEndsTheRunDoesNot)
{
    SummaryOfASession going;
    going.dive(2s, 1000);
    going.quiet(3s);
    EXPECT_TRUE(going.text().ends_with("通信中断 1 次共 3.0 秒")) << going.text();

    SummaryOfASession ended;
    ended.dive(2s, 1000);
    ended.run.session.endLine(ended.run.clock.advance(100ms));
    EXPECT_TRUE(ended.text().ends_with("通信中断 0 次共 0.0 秒")) << ended.text();
}

// Nothing heard: no deepest; another part's entries follow the summary's own; played again
// from the start, a replay's summary starts over.
TEST(RunSummary, OtherPartsAddTheirEntriesAndAReplayStartsItOver)
{
    SummaryOfASession s;
    s.summary.add([] { return std::vector<sub::RunSummary::Entry>{{"\"suspect_readings\":3", "可疑读数 3 个"}}; });
    s.quiet(1s);
    EXPECT_EQ(s.text(), "运行小结：时长 0:00:01，最大深度 无，低于目标 0.50 米以上共 0.0 秒，通信中断 0 次共 0.0 秒，可疑读数 3 个");
    EXPECT_TRUE(s.json().ends_with(",\"suspect_readings\":3}")) << s.json();
    EXPECT_NE(s.json().find("\"max_depth_m\":null"), std::string::npos);
    s.dive(1s, 1500);
    s.summary.startOver();
    EXPECT_NE(s.text().find("最大深度 无"), std::string::npos) << s.text();
    EXPECT_TRUE(s.text().ends_with("可疑读数 3 个"));
}

} // namespace
