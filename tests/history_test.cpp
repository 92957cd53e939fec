// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/history.h"

#include <gtest/gtest.h>

#include <chrono>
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

} // namespace
