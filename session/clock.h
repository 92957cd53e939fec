// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"

namespace sub {

// The one clock a run is timed by: every tick, every log entry and every record of the run
// takes its time from it, so that the recording, the broker and the screen agree. Tests
// replace it with one that moves only when they move it.
class Clock {
public:
    virtual ~Clock() = default;
    // The run's steady time.
    virtual TimePoint now() = 0;
    // The time of day; read once, at the run's start, and carried on from there by now().
    virtual WallTime wallNow() = 0;
};

// The machine's clock. Its steady time goes on while the machine sleeps (the boot-time clock),
// so that a laptop's lid closed mid-dive shows in the records as the silence it was, and the
// times of day after it stay true.
class SystemClock final : public Clock {
public:
    TimePoint now() override;
    WallTime wallNow() override { return std::chrono::system_clock::now(); }
};

} // namespace sub
