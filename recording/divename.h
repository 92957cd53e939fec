// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"

#include <filesystem>
#include <optional>
#include <string>

namespace sub {

// A recording's files are named after the start of its run, in local time:
// dive-YYYYMMDD-HHMMSS (then .raw, .csv, -log.txt; "-2" and on for a name already taken).
std::string diveName(WallTime start);
// When the run a recording's file belongs to started, as its name says (to the second);
// nothing for a file not named so.
std::optional<WallTime> diveStart(const std::filesystem::path& file);

} // namespace sub
