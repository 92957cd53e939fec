// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"
#include "telemetry/runinfo.h"

#include <optional>
#include <string>
#include <string_view>

namespace sub {

// Something kept by the run that also needs to hear how the run goes beyond its ticks: that it
// starts, that its replay or its line is over, that it ends, and that it closes.
class RunWatcher {
public:
    virtual ~RunWatcher() = default;
    // The run starts (its port open, or its replay about to play). A watcher that cannot do
    // its work refuses the start, saying why.
    virtual std::optional<std::string> begin(const RunInfo& run) = 0;
    // The capture has been played to its end; the run has not ended yet.
    virtual void replayEnded() {}
    // The line is gone for good and the run ends on it (ended() follows).
    virtual void lineEnded() {}
    // The run has ended at `at`, because of `why`.
    virtual void ended(std::string_view why, const Stamp& at) = 0;
    // The run closes, while the application still runs: anything of the watcher's own that
    // runs beside the run (a thread) stops now.
    virtual void close() {}
};

} // namespace sub
