// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"

#include <optional>
#include <string>
#include <string_view>

namespace sub {

// A mark the pilot makes, as the status log writes it: "标记 3 08:14:33", its number and its
// time of day to the second (the main window's log shows no times of its own).
std::string markText(int number, WallTime at);
// The number of the mark a log entry is; nothing for any other entry.
std::optional<int> markOf(std::string_view entry);

} // namespace sub
