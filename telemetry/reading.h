// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sub {

// Every value shown is an exact multiple of 0.01 (metres or per cent), so the core counts in
// whole hundredths and never rounds.
using Hundredths = std::int64_t;

// Ticks since the start, ten a second.
using Tick = std::uint64_t;

// The run's time: a steady clock, read by whoever drives the ticks (a fake one in tests) and
// passed in, so that nothing downstream reads a clock of its own.
using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// When something happened in a run, as every record of the run writes it: the time since the
// run started and the time of day. Both come from the run's one clock (in a replay, the
// recorded clock), so that the recording, the broker and the screen agree to the millisecond.
struct Stamp {
    std::chrono::milliseconds sinceStart{0};
    WallTime wall;

    friend bool operator==(const Stamp&, const Stamp&) = default;
};

// A field's value from a record that arrived in a given tick.
struct Reading {
    Field field{};
    Hundredths value = 0;
    Tick tick = 0;

    friend bool operator==(const Reading&, const Reading&) = default;
};

// What one tick brought: the bytes the port gave, and a reading for each field whose
// record arrived in it (the last one, when several came), in field order.
struct TickReport {
    Tick tick = 0;
    TimePoint now;                       // when the tick ran, on the run's clock
    std::span<const std::uint8_t> bytes; // what the port gave
    std::span<const Reading> readings;
    Stamp stamp;                         // when the tick ran, as the records write it
    int marker = 0;                      // the pilot's mark N, made in this tick; 0: none
};

// Whatever shows or keeps the telemetry: the window, a plot, a recorder.
class TelemetrySink {
public:
    virtual ~TelemetrySink() = default;
    // Called after every tick, also when nothing arrived.
    virtual void onTick(const TickReport& report) = 0;
};

} // namespace sub
