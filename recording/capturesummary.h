// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"

#include <chrono>
#include <filesystem>
#include <optional>

namespace sub {

// What a list of recorded dives shows of a raw capture: when its run started (its "# started"
// line, or else its name) and how long it lasted (the time of its last read). Only the head and
// the tail of the file are read, never the hours between, so that a folder of long dives is
// listed at once.
struct CaptureSummary {
    std::optional<WallTime> started;
    std::chrono::milliseconds length{0};
};

// Nothing for a file that is no regular file, cannot be read or is not a raw capture.
std::optional<CaptureSummary> summarizeCapture(const std::filesystem::path& file);

} // namespace sub
