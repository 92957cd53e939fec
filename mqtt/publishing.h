// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mqtt/publisher.h"

#include <string>
#include <string_view>
#include <vector>

namespace sub {

// A run published to others: the publisher the ticks feed, and whatever carries its messages
// away (mqtt/mqttpublishing.h, a thread and a broker connection of its own).
class Publishing {
public:
    virtual ~Publishing() = default;
    virtual Publisher& publisher() = 0;
    // The run has started (its port open, or its replay begun): only now is anything sent, so
    // that a console that fails to start tells the watchers nothing.
    virtual void begin(const RunInfo& run) = 0;
    // The run has ended at `at`, because of `why`: the watchers are told so.
    virtual void end(std::string_view why, const Stamp& at) = 0;
    // What the status log should say since the last call (a refusal of the broker's), on
    // the caller's thread.
    virtual std::vector<std::string> takeNotes() { return {}; }
};

} // namespace sub
