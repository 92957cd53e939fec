// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/freshness.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(Freshness, AFieldIsStaleAfterASecondWithoutARecord)
{
    sub::Freshness freshness;
    const auto t0 = sub::TimePoint{} + 1h;
    const sub::Reading depth{sub::Field::CurrentDepth, 0, 1};
    EXPECT_FALSE(freshness.stale(sub::Field::CurrentDepth, t0 + 5s)); // never had a value
    freshness.refresh({1, t0, {}, std::span(&depth, 1), {}});
    EXPECT_FALSE(freshness.stale(sub::Field::CurrentDepth, t0 + 1000ms));
    EXPECT_TRUE(freshness.stale(sub::Field::CurrentDepth, t0 + 1001ms));
    EXPECT_FALSE(freshness.stale(sub::Field::TargetDepth, t0 + 5s));
    freshness.refresh({2, t0 + 2s, {}, std::span(&depth, 1), {}});
    EXPECT_FALSE(freshness.stale(sub::Field::CurrentDepth, t0 + 2500ms));
}

// What the alarm and the dive display call a link that is down: every value there is has
// gone stale; a field the vehicle never sent holds nothing off, and nothing at all is no link lost.
TEST(Freshness, EveryValueStaleCountsOnlyTheFieldsThatHaveOne)
{
    sub::Freshness freshness;
    const auto t0 = sub::TimePoint{} + 1h;
    EXPECT_FALSE(freshness.everyValueStale(t0 + 1h)); // nothing ever came
    const sub::Reading depth{sub::Field::CurrentDepth, 0, 1}, motor{sub::Field::Motor1, 0, 1};
    freshness.refresh({1, t0, {}, std::span(&depth, 1), {}});
    freshness.refresh({2, t0 + 500ms, {}, std::span(&motor, 1), {}});
    EXPECT_FALSE(freshness.everyValueStale(t0 + 1001ms)); // the motor is still fresh
    EXPECT_TRUE(freshness.everyValueStale(t0 + 1501ms));  // the target depth never came
    freshness.expireAll();
    EXPECT_TRUE(freshness.everyValueStale(t0 + 600ms));
}

} // namespace
