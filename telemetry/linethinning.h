// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"

namespace sub {

// A field's reading at a time of day, as the history keeps it and the plot draws it.
struct LinePoint {
    double seconds; // the time of day, in seconds since the epoch
    Hundredths value;
    bool afterSilence; // no record of the field for more than a second before it
};

// Thins a field's readings, one at a time in order of time, to the points a line drawn
// through them needs at a resolution of `step` seconds, without making anything up: a level
// stretch is kept by its two ends, and a line between two different values never spans more
// than one step. Dropping every point but the last of each step (or the first) would turn a
// value held for minutes and then changed into a ramp across the whole hold.
//
// The last point kept is a candidate: while the readings after the point before it stay
// within a step of that point, or level with it, the newest reading takes the candidate's
// place. A point after a silence is always kept, and so is the one before it.
class LineThinning {
public:
    // Times on the tick carry rounding errors of a microsecond or so: a reading a tick after
    // another is a step after it at the finest view.
    static constexpr double kTimeSlack = 1e-3;

    explicit LineThinning(double step) : step_(step + kTimeSlack) {}

    // Adds `p` to `kept` (a std::vector or std::deque of LinePoint), which holds what this
    // thinning has kept so far and nothing else.
    template <typename Points>
    void add(Points& kept, const LinePoint& p)
    {
        if (candidate_ && !p.afterSilence) {
            const LinePoint& anchor = kept[kept.size() - 2];
            const bool level = flat_ && p.value == anchor.value;
            if (level || p.seconds - anchor.seconds <= step_) {
                flat_ = level;
                kept.back() = p;
                return;
            }
        }
        candidate_ = !kept.empty() && !p.afterSilence;
        flat_ = candidate_ && p.value == kept.back().value;
        kept.push_back(p);
    }

private:
    double step_;
    bool candidate_ = false; // the last point kept may still give way to a later one
    bool flat_ = false;      // and every reading since the point before it had that point's value
};

} // namespace sub
