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

    // The line is gone: every field that has a value is stale from `now` on, without
    // waiting out the second.
    void expireAll(TimePoint now)
    {
        for (std::optional<TimePoint>& last : lastRecord_.values)
            if (last) last = now - kStaleAfter - SteadyClock::duration(1);
    }

    bool stale(Field f, TimePoint now) const { return lastRecord_[f] && now - *lastRecord_[f] > kStaleAfter; }

    // Some field has a value and every one that has is stale: the line is quiet, or gone. A
    // field the vehicle never sends holds nothing off.
    bool everyValueStale(TimePoint now) const
    {
        bool any = false;
        for (const Field f : allFields()) {
            if (!lastRecord_[f]) continue;
            if (!stale(f, now)) return false;
            any = true;
        }
        return any;
    }

private:
    PerField<std::optional<TimePoint>> lastRecord_;
};

} // namespace sub
