// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/plotscale.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sub {
namespace {

// How wide the plot can be, and where its time ticks fall: on round times of day.
struct Span {
    double seconds;
    double tick;
};
constexpr std::array kSpans{Span{30, 5},       Span{60, 10},      Span{120, 20},     Span{300, 60},
                            Span{600, 120},    Span{1200, 300},   Span{1800, 300},   Span{3600, 600},
                            Span{7200, 1200},  Span{14400, 1800}, Span{28800, 3600}};
constexpr std::size_t kFiveMinutes = 3;

} // namespace

TimeWindow::TimeWindow() : span_(kFiveMinutes) {}

double TimeWindow::liveEnd(std::size_t span, double now) const
{
    // Live, the view moves on a tick at a time (a minute at most), the present in its last
    // tick: between two moves only the lines grow, which costs a fraction of moving the axis.
    const double step = std::min(kSpans[span].tick, 60.0);
    return std::ceil(now / step) * step;
}

std::size_t TimeWindow::widestSpan(const Dive& dive) const
{
    // The narrowest span whose live view reaches back to the dive's first reading: wider ones
    // would show only time before the dive.
    if (!dive.first) return kSpans.size() - 1;
    for (std::size_t i = 0; i < kSpans.size(); ++i)
        if (liveEnd(i, dive.now) - kSpans[i].seconds <= *dive.first) return i;
    return kSpans.size() - 1;
}

TimeWindow::View TimeWindow::view(const Dive& dive) const
{
    const double to = end_ ? *end_ : liveEnd(span_, dive.now);
    double from = to - kSpans[span_].seconds;
    // It stops at the dive's first reading: a dive shorter than the span is shown whole, in
    // the span's steps of time (a young dive in the five-minute view moves on a minute at a
    // time, as a longer one does).
    if (dive.first && from < *dive.first) from = std::min(*dive.first, to);
    return {from, to, kSpans[span_].tick};
}

void TimeWindow::keepInDive(const Dive& dive)
{
    if (!end_) return;
    if (dive.first) end_ = std::max(*end_, *dive.first + kSpans[span_].seconds);
    // Forward up to the present, where the view is live again.
    if (*end_ >= dive.now) end_.reset();
}

bool TimeWindow::zoom(int steps, double across, const Dive& dive)
{
    // Out no further once the whole dive is in view; in from the narrowest span that shows it
    // whole, so that the first step in is seen.
    const long widest = static_cast<long>(widestSpan(dive)), span = static_cast<long>(span_);
    const long from = steps > 0 ? std::min(span, widest) : span;
    const auto wanted = static_cast<std::size_t>(std::clamp(from - steps, 0L, std::max(span, widest)));
    if (wanted == span_) return false;
    // Scrolled back, the time under the pointer stays where it is; live, the present stays.
    if (end_) {
        const View v = view(dive);
        const double at = v.to - (v.to - v.from) * (1 - across);
        end_ = at + kSpans[wanted].seconds * (1 - across);
    }
    span_ = wanted;
    keepInDive(dive);
    return true;
}

void TimeWindow::scroll(double share, const Dive& dive)
{
    const View v = view(dive);
    // From the present, not from the end of its tick.
    end_ = end_.value_or(dive.now) + share * (v.to - v.from);
    keepInDive(dive);
}

AxisScale axisScale(const AxisRange& range, std::optional<double> lowest, std::optional<double> highest)
{
    if (range.kind == AxisRange::Kind::Fixed) return {range.low, range.high, range.labels};
    // The whole dive, and at least the range (a dive at the surface is then not a magnified
    // ripple), in round steps.
    const double low = std::min(range.low, lowest.value_or(range.low));
    const double high = std::max(range.high, highest.value_or(range.high));
    double step = 1;
    for (int i = 0; std::ceil(high / step) - std::floor(low / step) > range.labels - 1; ++i)
        step = std::array{2, 5, 10}[i % 3] * std::pow(10, i / 3);
    const double bottom = std::floor(low / step) * step, top = std::ceil(high / step) * step;
    return {bottom, top, static_cast<int>(std::lround((top - bottom) / step)) + 1};
}

} // namespace sub
