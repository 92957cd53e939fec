// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/history.h"

#include "sessionfixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ReadingHistory, KeepsTheWholeDiveInBoundedMemoryOverALongRun)
{
    const sub::TimePoint start{};
    sub::ReadingHistory history;
    double now = 0;
    // Eight hours of a reading for every field each tick, fed as fast as the core goes, with
    // a 12 s silence an hour in.
    std::vector<sub::Reading> readings;
    for (const sub::Field f : sub::allFields()) readings.push_back({f, 0, 0});
    for (sub::Tick t = 0; t < 8 * 3600 * 10; ++t) {
        now = t / 10.0;
        if (now < 3600 || now > 3612) history.onTick({t, start + t * 100ms, {}, readings, {t * 100ms, sub::WallTime{} + t * 100ms}});
    }
    for (const sub::Field f : sub::allFields()) {
        const auto& points = history.points(f);
        EXPECT_LE(points.size(), sub::ReadingHistory::kMaxPoints);
        EXPECT_DOUBLE_EQ(points.front().seconds, 0); // from the start of the dive
        EXPECT_DOUBLE_EQ(points.back().seconds, now);
        // The last ten minutes as they came.
        EXPECT_NEAR(points[points.size() - sub::ReadingHistory::kRecentPoints].seconds, now - 599.9, 1e-6);
        // The silence is still one, and the only one.
        std::size_t silences = 0;
        for (std::size_t i = 1; i < points.size(); ++i) {
            EXPECT_LE(points[i - 1].seconds, points[i].seconds);
            if (points[i].afterSilence) {
                ++silences;
                EXPECT_LE(points[i - 1].seconds, 3600);
                EXPECT_GT(points[i].seconds, 3612);
            }
        }
        EXPECT_EQ(silences, 1u);
    }
}

TEST(ReadingHistory, ThinningKeepsAHeldValueAndItsChangeWhereTheyWere)
{
    const sub::TimePoint start{};
    sub::ReadingHistory history;
    // Two hours: the target held and changed now and then, a motor likewise, the depth
    // moving all the time.
    const auto target = [](double s) { return s < 600 ? 4000 : s < 1500 ? 0 : s < 3000 ? 300 : s < 4800 ? 2000 : 5500; };
    const auto motor = [](double s) { return s < 900 ? 300 : s < 2400 ? 2000 : -1000; };
    for (sub::Tick t = 0; t < 2 * 3600 * 10; ++t) {
        const double s = t / 10.0;
        const std::vector<sub::Reading> readings{{sub::Field::CurrentDepth, std::llround(1000 + 900 * std::sin(s / 60)), t},
                                                 {sub::Field::TargetDepth, target(s), t},
                                                 {sub::Field::Motor1, motor(s), t}};
        history.onTick({t, start + t * 100ms, {}, readings, {t * 100ms, sub::WallTime{} + t * 100ms}});
    }
    ASSERT_LT(history.points(sub::Field::TargetDepth).size(), 2 * 3600 * 10 / 4); // it was thinned
    for (const sub::Field f : {sub::Field::TargetDepth, sub::Field::Motor1}) {
        const auto& points = history.points(f);
        std::size_t changes = 0;
        for (std::size_t i = 1; i < points.size(); ++i) {
            if (points[i].value == points[i - 1].value) continue;
            ++changes;
            // The last reading of the old value, a tick before the first of the new one: a
            // line through the points steps where the value did, and does not ramp.
            EXPECT_NEAR(points[i].seconds - points[i - 1].seconds, 0.1, 1e-6)
                << sub::indexOf(f) << " at " << points[i].seconds;
        }
        EXPECT_EQ(changes, f == sub::Field::TargetDepth ? 4u : 2u) << sub::indexOf(f);
    }
}

// The run's first reading has nothing to be measured against: damaged on the line but within the
// range, it is drawn for the two records it takes to find it out, and the depth axis, which
// takes in the dive's extremes, is never stretched to it for the rest of the dive.
TEST(ReadingHistory, ADamagedFirstRecordIsNoExtremeOfTheDive)
{
    SessionOnFakePort run;
    sub::ReadingHistory history;
    run.session.addSink(history);
    const auto depth = [](sub::Hundredths d) {
        return recordBytes(0x10, sub::RecordKind::Measurement, static_cast<std::uint16_t>(d / 5 + 10));
    };
    run.tick(kMarker + depth(4800)); // 48 m: the vehicle is at 2
    for (int i = 0; i < 20; ++i) run.tick(depth(200));
    ASSERT_EQ(history.points(sub::Field::CurrentDepth).front().value, 4800) << "drawn as it was shown";
    EXPECT_EQ(history.extremes(sub::Field::CurrentDepth), (sub::ReadingHistory::Extremes{200, 200}));
}

} // namespace
