// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/numberforms.h"
#include "telemetry/reading.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sub {

// How the records of a run (the recording, the broker, the headless log) write its times and
// values, so that each writes them the same way.

// Values are written as plain numbers (plainNumber, telemetry/numberforms.h).

// A time of day, local, to the millisecond, with its offset: 2026-12-22T18:52:27.123+01:00.
std::string wallTimeText(WallTime t);
// The time such a text names; nothing when it is not one, or names a day no calendar has or a
// time the clock cannot hold (before 1678 or after 2261).
std::optional<WallTime> parseWallTimeText(std::string_view text);
// A time of day as a log line begins with it, local: 18:52:27.123.
std::string clockText(WallTime t);
// A time of day, local, in a strftime pattern (to the second).
std::string localTimeText(WallTime t, const char* pattern);

// The CSV of readings: its heading, and the row of a tick that brought readings or a mark (the
// fields that brought nothing left empty); then the pilot's mark N made in it, and the readings
// that were not taken, each as key=value, a space between, by field in the order of the table
// and then as they came: "current_depth_m=1315.25 motor3_percent=24754.4".
std::string csvHeading();
std::string csvRow(const Stamp& at, std::span<const Reading> readings, int marker = 0,
                   std::span<const SuspectReading> suspects = {});
// The same tick as one JSON object, the fields that brought nothing left out, and the readings
// not taken apart from them, in the same order:
// {"time_ms":1200,"wall_time":"...","current_depth_m":0.75,...,"suspect":{"motor3_percent":[24754.4]}}.
// `extra` (already JSON members, "\"seq\":3") goes right after the times.
std::string readingsJson(const Stamp& at, std::span<const Reading> readings, std::string_view extra = {},
                         std::span<const SuspectReading> suspects = {});
// A text as a JSON string, quotes and all (UTF-8 as it is, control characters escaped).
std::string jsonString(std::string_view text);

// A status log entry on one line, as the recording's log file and the headless console's
// stdout write it: line ends become spaces...
std::string withoutLineEnds(std::string_view text);
// ...and as the dive display and the browser page show it, the indent some entries bring
// dropped as well; empty for one of spaces only.
std::string logEntryLine(std::string_view text);

} // namespace sub
