// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"

#include <string>

namespace sub {

// What a run is, for those who watch it from elsewhere.
struct RunInfo {
    enum class Mode { Live, Replay };
    std::string id;     // tells this run from every other: its start and a random part
    WallTime started;   // its start, as the time of day (a replay's: the recorded one)
    std::string source; // the device, the bridge or the capture
    Mode mode = Mode::Live;
};

} // namespace sub
