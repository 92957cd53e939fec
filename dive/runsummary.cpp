// SPDX-License-Identifier: GPL-3.0-or-later
#include "dive/runsummary.h"

#include "session/divereadout.h"
#include "session/session.h"
#include "telemetry/numberforms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sub {

void RunSummary::onTick(const TickReport& report)
{
    // What held since the last tick held until this one.
    if (lastTick_ && below_) belowFor_ += std::chrono::duration_cast<std::chrono::milliseconds>(report.now - *lastTick_);
    lastTick_ = report.now;
    last_ = report.stamp.sinceStart;
    for (const Reading& r : report.readings) {
        deepest_.add(r);
        if (r.field == Field::CurrentDepth) depth_ = r.value;
        if (r.field == Field::TargetDepth) target_ = r.value;
    }
    // An outage lasts from the last record before it, as the banner counts it, to the first
    // after it.
    const bool down = session_.linkDown(report.now);
    if (down && !downSince_) {
        downSince_ = session_.lastRecord().value_or(report.now);
        downFound_ = report.now;
    } else if (!down && downSince_) {
        ++outages_;
        downFor_ += std::chrono::duration_cast<std::chrono::milliseconds>(report.now - *downSince_);
        downSince_.reset();
    }
    // A depth no longer heard is below nothing.
    below_ = !down && depth_ && target_ && !session_.stale(Field::CurrentDepth, report.now) && *depth_ - *target_ > kBand;
}

void RunSummary::startOver()
{
    lastTick_ = downSince_ = downFound_ = std::nullopt;
    last_ = belowFor_ = downFor_ = {};
    depth_ = target_ = std::nullopt;
    deepest_.reset();
    below_ = false;
    outages_ = 0;
}

std::vector<RunSummary::Entry> RunSummary::entries(std::chrono::milliseconds end) const
{
    // An outage still going counts, to the end, unless it was only found at the last tick: a
    // line that ended the run there (or a replay's end) is why the run ended, not an outage in it.
    int outages = outages_;
    std::chrono::milliseconds downFor = downFor_;
    if (downSince_ && *downFound_ < *lastTick_) {
        ++outages;
        downFor += std::chrono::duration_cast<std::chrono::milliseconds>(*lastTick_ - *downSince_) + (end - last_);
    }
    const std::chrono::milliseconds length = std::max(end, last_);
    const std::optional<Hundredths> deepest = deepest_.value();
    const std::string ms = "_ms\":";
    std::vector<Entry> all{
        {"\"length" + ms + std::to_string(length.count()), "时长 " + clockSpanText(length)},
        {"\"max_depth_m\":" + (deepest ? plainNumber(*deepest) : std::string("null")),
         "最大深度 " + (deepest ? metresText(*deepest) + " 米" : std::string("无"))},
        {"\"below_band" + ms + std::to_string(belowFor_.count()) + ",\"band_m\":" + plainNumber(kBand),
         "深于目标 " + metresText(kBand) + " 米以上共 " + spanText(belowFor_)},
        {"\"outages\":" + std::to_string(outages) + ",\"outage" + ms + std::to_string(downFor.count()),
         "通信中断 " + std::to_string(outages) + " 次共 " + spanText(downFor)},
    };
    for (const auto& entries : more_)
        for (Entry& e : entries()) all.push_back(std::move(e));
    return all;
}

std::string RunSummary::logText(std::chrono::milliseconds end) const
{
    std::string text = "运行小结：";
    const char* between = "";
    for (const Entry& e : entries(end)) text += std::exchange(between, "，") + e.text;
    return text;
}

std::string RunSummary::members(std::chrono::milliseconds end) const
{
    std::string members;
    const char* between = "";
    for (const Entry& e : entries(end)) members += std::exchange(between, ",") + e.members;
    return members;
}

} // namespace sub
