// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/deadlineclock.h"
#include "session/clock.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

// The run's clock in a test: it moves only when the test moves it. The time of day at its
// start is fixed too (2026-12-22 08:00:00 UTC), so that every record of a test run is known.
struct FakeClock final : sub::Clock {
    FakeClock() = default;
    FakeClock(const FakeClock&) = delete; // its deadline clock is this one's
    FakeClock& operator=(const FakeClock&) = delete;

    sub::TimePoint time = sub::TimePoint{} + std::chrono::hours(1);
    sub::WallTime wall = std::chrono::system_clock::from_time_t(1797926400);

    sub::TimePoint advance(std::chrono::milliseconds by) { return time += by; }
    sub::TimePoint now() override { return time; }
    // The time of day now: where it started, moved on as far as the clock has.
    sub::WallTime wallNow() override { return wall + (time - start_); }

    // The same time as a port's deadline clock. A wait there looks at its descriptors for a
    // moment of real time, long enough for anything on loopback to answer, and when none is
    // ready the clock moves on to the deadline at once: a port's deadline of seconds passes
    // in milliseconds, and a connection that answers is still seen.
    const sub::DeadlineClock& deadlines() const { return deadlines_; }

private:
    struct Deadlines final : sub::DeadlineClock {
        explicit Deadlines(FakeClock& clock) : clock(clock) {}
        TimePoint now() const override { return clock.time; }
        int pollUntil(std::span<pollfd> fds, TimePoint deadline) const override
        {
            constexpr int kLookMs = 20;
            const int ready = ::poll(fds.data(), fds.size(), deadline > clock.time ? kLookMs : 0);
            if (ready == 0) clock.time = std::max(clock.time, deadline);
            return ready;
        }
        FakeClock& clock;
    };

    const sub::TimePoint start_ = time;
    Deadlines deadlines_{*this};
};
