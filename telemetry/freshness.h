// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/reading.h"

#include <chrono>
#include <optional>

namespace sub {

// The link-alive cue: which fields show a value that no record has refreshed for more than a
// second. A field that has never had a value is not stale: it is empty.
class Freshness {
public:
    static constexpr std::chrono::milliseconds kStaleAfter{1000};

    // The fields whose records arrived in this tick are fresh as of the tick's time.
    void refresh(const TickReport& report)
    {
        for (const Reading& r : report.readings) lastRecord_[r.field] = report.now;
    }

    bool stale(Field f, TimePoint now) const { return lastRecord_[f] && now - *lastRecord_[f] > kStaleAfter; }

private:
    PerField<std::optional<TimePoint>> lastRecord_;
};

} // namespace sub
