// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"
#include "telemetry/runinfo.h"
#include "telemetry/statuslog.h"

#include <string>
#include <string_view>
#include <vector>

namespace sub {

// A run told to others as it goes (mqtt/mqttpublishing.h carries it to a broker): told of every
// tick and every status log addition, as any sink, and also of the run's beginning and end,
// which a watcher must hear in their place among the rest.
class Publishing : public TelemetrySink, public LogListener {
public:
    // The run has started (its port open, or its replay begun): only now is anything sent, so
    // that a console that fails to start tells the watchers nothing.
    virtual void begin(const RunInfo& run) = 0;
    // Just before end(): what the run came to (dive/runsummary.h), as members of a JSON object
    // ("length_ms":…,"outages":…), for the watchers to keep with its end.
    virtual void summarise(std::string_view members) { (void)members; }
    // The run has ended at `at`, because of `why`: the watchers are told so.
    virtual void end(std::string_view why, const Stamp& at) = 0;
    // What the status log should say since the last call (a refusal of the broker's), on
    // the caller's thread.
    virtual std::vector<std::string> takeNotes() { return {}; }
    // After end(): what is still to go goes, within a bounded wait; what did not is among the
    // notes, for the recording's log.
    virtual void finish() {}
};

} // namespace sub
