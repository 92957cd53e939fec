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
    freshness.refresh({1, t0, {}, std::span(&depth, 1)});
    EXPECT_FALSE(freshness.stale(sub::Field::CurrentDepth, t0 + 1000ms));
    EXPECT_TRUE(freshness.stale(sub::Field::CurrentDepth, t0 + 1001ms));
    EXPECT_FALSE(freshness.stale(sub::Field::TargetDepth, t0 + 5s));
    freshness.refresh({2, t0 + 2s, {}, std::span(&depth, 1)});
    EXPECT_FALSE(freshness.stale(sub::Field::CurrentDepth, t0 + 2500ms));
}

} // namespace
