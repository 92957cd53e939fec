// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"

#include <chrono>
#include <deque>
#include <optional>
#include <utility>

namespace sub {

// The vehicle's vertical speed: the slope of a straight line laid through its depth readings of
// the last kWindow (least squares, so that one step of the depth does not make a spike).
class VerticalSpeed {
public:
    // Five seconds. The depth comes in steps of 0.05 m: over two seconds one step is already
    // 1.5 m/min and the figure jumps about while the vehicle holds its depth; over ten, a change
    // from diving to rising shows only seconds late. Five seconds make one step 0.6 m/min, and
    // the turn shows within a couple of seconds.
    static constexpr std::chrono::milliseconds kWindow{5000};
    // Nothing is shown until the readings span this much of the window (after the start, or
    // after a silence, when the old readings have left it).
    static constexpr std::chrono::milliseconds kEnough{4000};

    // A depth reading at `at` since the run's start; readings come in time order.
    void add(std::chrono::milliseconds at, Hundredths depth);
    // Metres a minute, positive downwards; nothing until the readings span kEnough.
    std::optional<double> metresPerMinute() const;

private:
    std::deque<std::pair<std::chrono::milliseconds, Hundredths>> readings_;
};

} // namespace sub
