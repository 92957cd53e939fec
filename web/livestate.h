// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/reading.h"

#include <chrono>
#include <optional>
#include <string>

namespace sub {

// What the browser page shows of a run, as numbers: worked out on the run's ticks
// (web/liveview.h), carried to the page's server (web/livefeed.h) and written for the page
// there (web/liverecord.h). Every time in it is the run's, counted from the run's start, as
// the recording's CSV counts it; in a replay, the recorded one.
using RunMillis = std::chrono::milliseconds;

// How long a field says that a damaged reading came, as the main window's field does.
inline constexpr std::chrono::seconds kSuspectCue{5};

// A field as the console shows it now.
struct LiveField {
    std::optional<Hundredths> value; // nothing yet: the field is empty
    RunMillis at{0};                 // when its last record came
    bool stale = false;              // the console's rule: more than a second without a record
    // A damaged reading came within the last kSuspectCue, and was not taken: its value, as
    // the main window's field names it.
    std::optional<Hundredths> suspect;

    friend bool operator==(const LiveField&, const LiveField&) = default;
};

struct LiveState {
    bool ticked = false; // nothing below means anything before the run's first tick
    Stamp now;           // the last tick's time
    PerField<LiveField> fields;
    std::optional<double> metresPerMinute; // positive downwards; none while the depth is old
    std::optional<Hundredths> deepest;     // the dive's maximum depth so far
    std::optional<RunMillis> lastRecord;   // of any field
    bool linkDown = false;  // the console's rule: the line is away, or every value is stale
    bool lineAway = false;  // and being tried again
    bool lineEnded = false; // the run has ended on a lost line
    bool replay = false;
    std::string replayName; // the capture's file name
    bool replayEnded = false;
    std::optional<std::string> ended; // why the run ended

    friend bool operator==(const LiveState&, const LiveState&) = default;
};

// A field's reading, for the page's plot.
struct LivePoint {
    Field field{};
    RunMillis at{0};
    Hundredths value = 0;
    // A damaged reading, not taken: marked on the plot rather than drawn into its line.
    bool suspect = false;

    friend bool operator==(const LivePoint&, const LivePoint&) = default;
};

// A status log entry, one line, as the dive display shows it.
struct LiveLogEntry {
    Stamp at;
    std::string text;

    friend bool operator==(const LiveLogEntry&, const LiveLogEntry&) = default;
};

} // namespace sub
