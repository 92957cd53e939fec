// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/verticalspeed.h"

namespace sub {

// Keeps the readings of the last kWindow in a deque and fits the line afresh at each request, so
// no sums carry over.
void VerticalSpeed::add(std::chrono::milliseconds at, Hundredths depth)
{
    // Added before the trimming: its own age is zero, so the loop ends before the deque is empty.
    readings_.emplace_back(at, depth);
    while (at - readings_.front().first > kWindow) readings_.pop_front();
}

std::optional<double> VerticalSpeed::metresPerMinute() const
{
    // The size is tested first, as back() and front() need a reading.
    if (readings_.size() < 2 || readings_.back().first - readings_.front().first < kEnough) return std::nullopt;
    // About the first reading, so that the sums stay small.
    const auto origin = readings_.front();
    double n = 0, sumT = 0, sumD = 0, sumTT = 0, sumTD = 0;
    for (const auto& [at, depth] : readings_) {
        const double t = static_cast<double>((at - origin.first).count());
        const double d = static_cast<double>(depth - origin.second);
        n += 1;
        sumT += t;
        sumD += d;
        sumTT += t * t;
        sumTD += t * d;
    }
    const double spread = n * sumTT - sumT * sumT;
    if (spread <= 0) return std::nullopt;
    const double hundredthsPerMs = (n * sumTD - sumT * sumD) / spread;
    // A slope of 0.01 hundredths per ms gives 6 m/min.
    return hundredthsPerMs / 100 * 60000;
}

} // namespace sub
