// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/reading.h"

#include <chrono>
#include <cstddef>
#include <deque>

namespace sub {

// The last minutes of readings for the depth plot, kept whether or not the plot is open so
// that it shows the dive so far when it opens. Bounded: the oldest points go first. Its time
// is the ticks' own.
class ReadingHistory final : public TelemetrySink {
public:
    struct Point {
        double seconds; // since the start
        Hundredths value;
    };

    // Five minutes at ten readings a second.
    static constexpr std::size_t kMaxPoints = 3000;

    explicit ReadingHistory(TimePoint start) : start_(start) {}

    void onTick(const TickReport& report) override
    {
        now_ = std::chrono::duration<double>(report.now - start_).count();
        for (const Reading& r : report.readings) {
            std::deque<Point>& points = points_[r.field];
            points.push_back({now_, r.value});
            if (points.size() > kMaxPoints) points.pop_front();
        }
    }

    const std::deque<Point>& points(Field f) const { return points_[f]; }
    // The last tick's time, in seconds since the start.
    double now() const { return now_; }

private:
    TimePoint start_;
    double now_ = 0;
    PerField<std::deque<Point>> points_;
};

} // namespace sub
