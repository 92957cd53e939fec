// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mqtt/publisher.h"

#include <string>
#include <vector>

namespace sub {

// What a run is, for those who watch it from elsewhere.
struct RunInfo {
    enum class Mode { Live, Replay };
    std::string id;     // tells this run from every other
    WallTime started;   // its start, as the time of day (a replay's: the recorded one)
    std::string source; // the device, the bridge or the capture
    Mode mode = Mode::Live;
};

// A run published to others: the publisher the ticks feed, and whatever carries its messages
// away (mqtt/mqttpublishing.h, a thread and a broker connection of its own).
class Publishing {
public:
    virtual ~Publishing() = default;
    virtual Publisher& publisher() = 0;
    // The run has started (its port open, or its replay begun): only now is anything sent, so
    // that a console that fails to start tells the watchers nothing.
    virtual void begin(const RunInfo& run) = 0;
    // What the status log should say since the last call (a refusal of the broker's), on
    // the caller's thread.
    virtual std::vector<std::string> takeNotes() { return {}; }
};

} // namespace sub
