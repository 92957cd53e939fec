// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/clock.h"

#include <chrono>

// The run's clock in a test: it moves only when the test moves it. The time of day at its
// start is fixed too (2026-12-22 08:00:00 UTC), so that every record of a test run is known.
struct FakeClock final : sub::Clock {
    sub::TimePoint time = sub::TimePoint{} + std::chrono::hours(1);
    sub::WallTime wall = std::chrono::system_clock::from_time_t(1797926400);

    sub::TimePoint advance(std::chrono::milliseconds by) { return time += by; }
    sub::TimePoint now() override { return time; }
    // The time of day now: where it started, moved on as far as the clock has.
    sub::WallTime wallNow() override { return wall + (time - start_); }

private:
    const sub::TimePoint start_ = time;
};
