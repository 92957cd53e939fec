// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/history.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ReadingHistory, KeepsABoundedNumberOfPointsOverALongRun)
{
    const sub::TimePoint start{};
    sub::ReadingHistory history{start};
    double now = 0;
    // Four hours of a reading for every field each tick, fed as fast as the core goes.
    std::vector<sub::Reading> readings;
    for (const sub::Field f : sub::allFields()) readings.push_back({f, 0, 0});
    for (sub::Tick t = 0; t < 4 * 3600 * 10; ++t) {
        now = t / 10.0;
        history.onTick({t, start + t * 100ms, {}, readings});
    }
    for (const sub::Field f : sub::allFields()) {
        EXPECT_EQ(history.points(f).size(), sub::ReadingHistory::kMaxPoints);
        EXPECT_DOUBLE_EQ(history.points(f).back().seconds, now);
    }
}

} // namespace
