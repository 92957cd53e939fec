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

    // The fields whose records arrived in this tick and were trusted are fresh as of the tick's
    // time: a suspect reading is no sign that the vehicle's value is still the one shown.
    void refresh(const TickReport& report)
    {
        for (const Reading& r : report.readings) {
            lastRecord_[r.field] = report.now;
            expired_[r.field] = false;
        }
    }

    // The line is gone: every field that has a value is stale from now on, without waiting
    // out the second.
    void expireAll()
    {
        for (const Field f : allFields()) expired_[f] = lastRecord_[f].has_value();
    }

    // (At a time before its last record, a value is not stale yet.)
    bool stale(Field f, TimePoint now) const
    {
        return lastRecord_[f] && now >= *lastRecord_[f] && (expired_[f] || now - *lastRecord_[f] > kStaleAfter);
    }

    // When the last trusted record of any field arrived.
    std::optional<TimePoint> lastRecord() const
    {
        std::optional<TimePoint> last;
        for (const std::optional<TimePoint>& t : lastRecord_.values)
            if (t && (!last || *t > *last)) last = t;
        return last;
    }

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
    PerField<bool> expired_;
};

} // namespace sub
