// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/linequality.h"
#include "telemetry/linethinning.h"
#include "telemetry/reading.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace sub {

// The whole dive's readings for the depth plot, kept whether or not the plot is open so that
// it shows the dive so far when it opens. Memory is bounded for a dive of any length: the
// last ten minutes are kept as they came, and once a field holds kMaxPoints, everything
// older is thinned to about one point for each step of time (telemetry/linethinning.h: a held
// value and its change stay where they were), the step doubling as often as needed.
// A point remembers whether a silence of more than a second came before it, so that thinning
// never bridges one. Its time is the ticks' own time of day (in a replay, the recorded one).
// The readings damaged on the line are kept apart, the last kMaxDamaged of each field, at the
// time each came: they are no part of a line and no extreme of the dive.
class ReadingHistory final : public TelemetrySink {
public:
    using Point = LinePoint;
    struct DamagedPoint {
        double seconds;
        Hundredths value;
    };

    static constexpr double kSilenceSeconds = 1.0;
    static constexpr std::size_t kMaxPoints = 16000;   // for each field
    static constexpr std::size_t kRecentPoints = 6000; // ten minutes at ten readings a second
    static constexpr std::size_t kMaxDamaged = 2000;   // for each field

    void onTick(const TickReport& report) override
    {
        now_ = std::chrono::duration<double>(report.stamp.wall.time_since_epoch()).count();
        lastTick_ = report.now;
        quality_.count(report);
        for (const SuspectReading& d : report.damaged) {
            std::deque<DamagedPoint>& damaged = damaged_[d.reading.field];
            damaged.push_back({now_ - std::chrono::duration<double>(report.now - d.at).count(), d.reading.value});
            if (damaged.size() > kMaxDamaged) damaged.pop_front();
        }
        for (const Reading& r : report.readings) {
            std::deque<Point>& points = points_[r.field];
            points.push_back({now_, r.value, !points.empty() && now_ - points.back().seconds > kSilenceSeconds});
            if (points.size() > kMaxPoints) thin(points, steps_[r.field]);
            // A first reading that was damaged is only found out by those after it: as the
            // dive's deepest (telemetry/deepestdepth.h), it is no extreme.
            if (r.unmeasured) continue;
            std::optional<Extremes>& e = extremes_[r.field];
            e = e ? Extremes{std::min(e->lowest, r.value), std::max(e->highest, r.value)} : Extremes{r.value, r.value};
        }
    }

    const std::deque<Point>& points(Field f) const { return points_[f]; }
    const std::deque<DamagedPoint>& damaged(Field f) const { return damaged_[f]; }
    // The damaged readings among all of the last minute, as of the last tick.
    std::optional<double> damagedShare() const { return quality_.damagedShare(lastTick_); }
    // Everything forgotten (a replay played again from its start); told by generation().
    void clear()
    {
        const unsigned next = generation_ + 1;
        *this = ReadingHistory{};
        generation_ = next;
    }
    // How many times it was cleared: a plot that drew from it draws again from nothing.
    unsigned generation() const { return generation_; }
    // The last tick's time of day.
    double now() const { return now_; }
    // A field's lowest and highest value over the whole dive, its first reading left out (it had
    // nothing to be measured against); nothing before another has come.
    struct Extremes {
        Hundredths lowest, highest;
        friend bool operator==(const Extremes&, const Extremes&) = default;
    };
    const std::optional<Extremes>& extremes(Field f) const { return extremes_[f]; }

private:
    // Thins everything but the recent points to about one point for each step of time, never
    // merging across a silence; the step doubles when that is not enough to bring the field
    // well below the bound.
    // A link that broke between every two records cannot be thinned that way: there the
    // oldest points go.
    void thin(std::deque<Point>& points, double& step)
    {
        // First at the step the older points have, which thins only those that came since.
        for (bool first = true; points.size() > kMaxPoints * 3 / 4; first = false) {
            if (step > kMostStepSeconds) {
                points.erase(points.begin(), points.end() - static_cast<std::ptrdiff_t>(kMaxPoints * 3 / 4));
                return;
            }
            if (!first) step *= 2;
            const std::size_t old = points.size() - kRecentPoints;
            std::deque<Point> kept;
            LineThinning thinning(step);
            for (std::size_t i = 0; i < old; ++i) thinning.add(kept, points[i]);
            kept.insert(kept.end(), points.begin() + static_cast<std::ptrdiff_t>(old), points.end());
            points.swap(kept);
        }
    }

    double now_ = 0;
    PerField<std::deque<Point>> points_;
    static constexpr double kMostStepSeconds = 3600;
    PerField<double> steps_{[] {
        std::array<double, kFieldCount> initial{};
        initial.fill(0.1); // a tick: nothing is thinned yet
        return initial;
    }()};
    PerField<std::optional<Extremes>> extremes_;
    PerField<std::deque<DamagedPoint>> damaged_;
    LineQuality quality_;
    TimePoint lastTick_{};
    unsigned generation_ = 0;
};

} // namespace sub
