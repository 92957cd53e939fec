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

// Why a reading was not taken as its field's value (telemetry/plausibility.h).
enum class Doubt : std::uint8_t {
    OutOfRange, // beyond what the vehicle can report
    Jump,       // further from the last trusted value than the vehicle can move in the time between
};

// A reading that was not taken, why, and when it came.
struct SuspectReading {
    Reading reading;
    Doubt doubt{};
    TimePoint at;

    friend bool operator==(const SuspectReading&, const SuspectReading&) = default;
};

// What one tick brought: the bytes the port gave, a reading for each field whose record arrived
// in it and was trusted (the last one, when several came), in field order, and apart from them
// every reading that was not taken, in the order the records came. Of those, a jump is only
// known to be damage once the field's next reading does not confirm it: `damaged` holds what
// the tick found to be damage, readings out of range at once and jumps of this tick or an
// earlier one a reading later. The first record of a real step is suspect, and never damaged.
struct TickReport {
    Tick tick = 0;
    TimePoint now;                       // when the tick ran, on the run's clock
    std::span<const std::uint8_t> bytes; // what the port gave
    std::span<const Reading> readings;   // trusted: what every figure, line and alarm shows
    Stamp stamp;                         // when the tick ran, as the records write it
    std::span<const SuspectReading> suspects{}; // not taken: what the recording and the broker keep
    std::span<const SuspectReading> damaged{};  // what the cues and the counts of a noisy line show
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
