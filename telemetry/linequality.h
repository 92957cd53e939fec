// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <cstdint>
#include <optional>

namespace sub {

// How damaged the line is: the damaged readings among all of the last minute, their count over
// the run, and when the status log should say so (at most once a minute while they go on).
// Every time is a tick's. (A damaged jump is counted in the tick that found it, a reading later.)
class LineQuality {
public:
    static constexpr std::chrono::seconds kWindow{60};

    // What a tick brought.
    void count(const TickReport& report)
    {
        Second& second = secondOf(report.now);
        second.readings += report.readings.size() + report.suspects.size();
        second.damaged += report.damaged.size();
        total_ += report.damaged.size();
        untold_ += report.damaged.size();
    }

    // The share (0 to 1) of damaged readings among the readings of the last minute up to `now`;
    // nothing when none came.
    std::optional<double> damagedShare(TimePoint now) const
    {
        const std::int64_t current = secondNumber(now);
        std::uint64_t readings = 0, damaged = 0;
        for (const Second& s : seconds_) {
            if (s.number <= current - kWindow.count() || s.number > current) continue;
            readings += s.readings;
            damaged += s.damaged;
        }
        if (readings == 0) return std::nullopt;
        return std::min(1.0, static_cast<double>(damaged) / static_cast<double>(readings));
    }

    // Damaged readings since the run began.
    std::uint64_t damagedTotal() const { return total_; }

    // The damaged readings the log has not told of yet, when it is time to tell them at `now`:
    // at once after a quiet minute, else a minute after the last time.
    std::optional<std::uint64_t> takeUntold(TimePoint now)
    {
        if (untold_ == 0 || (toldAt_ && now - *toldAt_ < kWindow)) return std::nullopt;
        toldAt_ = now;
        const std::uint64_t n = untold_;
        untold_ = 0;
        return n;
    }

    // The share as the dive display and the plot write it: "可疑读数 0.3%（近1分钟）", to a tenth of a
    // per cent, "<0.1%" for a share that would read 0.0; empty when no readings came.
    static std::string shareText(std::optional<double> share)
    {
        if (!share) return {};
        // By hand: the decimal point is ours, whatever the machine's locale says.
        const long tenths = std::lround(*share * 1000);
        const std::string percent = tenths == 0 && *share > 0 ? "<0.1"
                                                              : std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
        return "可疑读数 " + percent + "%（近1分钟）";
    }

private:
    struct Second {
        std::int64_t number = -1;
        std::uint64_t readings = 0, damaged = 0;
    };

    static std::int64_t secondNumber(TimePoint t)
    {
        return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
    }

    Second& secondOf(TimePoint t)
    {
        const std::int64_t number = secondNumber(t);
        Second& s = seconds_[static_cast<std::size_t>(((number % kSlots) + kSlots) % kSlots)];
        if (s.number != number) s = {number, 0, 0};
        return s;
    }

    static constexpr std::int64_t kSlots = kWindow.count();
    std::array<Second, kSlots> seconds_{};
    std::uint64_t total_ = 0, untold_ = 0;
    std::optional<TimePoint> toldAt_;
};

} // namespace sub
