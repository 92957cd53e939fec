// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/paneltable.h"

#include <cstddef>
#include <optional>

namespace sub {

// The stretch of time the plot shows: a span from a table of round widths, following the
// present ("live") or where the pilot scrolled back to, and never reaching back before the
// dive's first reading. Plain arithmetic: the window asks it and draws what it says.
class TimeWindow {
public:
    // The dive as far as the view needs it, in seconds of the time of day: the last tick's
    // time, and its first reading's, if any.
    struct Dive {
        double now;
        std::optional<double> first;
    };
    // What the charts show: from, to, and the time between two labels.
    struct View {
        double from, to, tick;
    };

    // Live, five minutes wide.
    TimeWindow();

    View view(const Dive& dive) const;
    // Following the present, not scrolled back.
    bool live() const { return !end_; }
    // Steps of the wheel or the keys (positive: in) at `across` (0 to 1) of the view's width.
    // False when the span stays as it was.
    bool zoom(int steps, double across, const Dive& dive);
    // By `share` of the view's width (positive: towards later times).
    void scroll(double share, const Dive& dive);
    void backToLive() { end_.reset(); }

private:
    double liveEnd(std::size_t span, double now) const;
    std::size_t widestSpan(const Dive& dive) const;
    void keepInDive(const Dive& dive);

    std::size_t span_;          // into the table of spans
    std::optional<double> end_; // where the pilot looks; nothing while live
};

// A fitted value axis (AxisRange::Kind::Fitted) for values from `lowest` to `highest`: from a
// round value at or below both `lowest` and the range's low end to one at or above both
// `highest` and its high end, in at most labels − 1 equal steps of 1, 2 or 5 times a power of
// ten. For a fixed axis, the range as it is.
struct AxisScale {
    double low, high;
    int labels;
};
AxisScale axisScale(const AxisRange& range, std::optional<double> lowest, std::optional<double> highest);

} // namespace sub
