// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/reading.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>

namespace sub {

// The last minutes of readings for the depth plot, kept whether or not the plot is open so
// that it shows the dive so far when it opens. Bounded: the oldest points go first.
class ReadingHistory final : public TelemetrySink {
public:
    struct Point {
        double seconds; // since the start
        Hundredths value;
    };

    // Five minutes at ten readings a second.
    static constexpr std::size_t kMaxPoints = 3000;

    using Clock = std::function<double()>; // seconds since the start

    explicit ReadingHistory(Clock now = steadySeconds()) : now_(std::move(now)) {}

    void onTick(const TickReport& report) override
    {
        if (report.readings.empty()) return;
        const double at = now_();
        for (const Reading& r : report.readings) {
            std::deque<Point>& points = points_[r.field];
            points.push_back({at, r.value});
            if (points.size() > kMaxPoints) points.pop_front();
        }
    }

    const std::deque<Point>& points(Field f) const { return points_[f]; }
    double now() const { return now_(); }

    static Clock steadySeconds()
    {
        const auto start = std::chrono::steady_clock::now();
        return [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    }

private:
    Clock now_;
    PerField<std::deque<Point>> points_;
};

} // namespace sub
