// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"

#include <chrono>

// The run's clock in a test: it moves only when the test moves it.
struct FakeClock {
    sub::TimePoint now = sub::TimePoint{} + std::chrono::hours(1);

    sub::TimePoint advance(std::chrono::milliseconds by) { return now += by; }
    sub::TimePoint operator()() const { return now; }
};
