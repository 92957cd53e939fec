// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/deepestdepth.h"
#include "telemetry/reading.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sub {

class Session;

// What a pilot keeps of a run, told at its end in the status log and in the run's topic: how
// long it ran, the deepest it went, how long the vehicle was below the band about its target,
// and how often and how long the link was down. Each is an entry of its own, and other parts
// of the console add theirs (add()). Every time is a tick's.
class RunSummary final : public TelemetrySink {
public:
    // Deeper than the target by more than this is below the band about it.
    static constexpr Hundredths kBand = 50;

    struct Entry {
        std::string members; // its members in the run's topic: "\"outages\":2,\"outage_ms\":25000"
        std::string text;    // its words in the log: "通信中断 2 次共 25 秒"
    };

    // The session outlives the summary.
    explicit RunSummary(const Session& session) : session_(session) {}

    void onTick(const TickReport& report) override;
    // One more entry, worked out when the summary is asked for.
    void add(std::function<std::vector<Entry>()> entries) { more_.push_back(std::move(entries)); }
    // As before the first tick (a replay played again from its start).
    void startOver();

    // As of `end`, the run's time since its start (its end, or now).
    std::vector<Entry> entries(std::chrono::milliseconds end) const;
    // "运行小结：时长 0:20:34，最大深度 18.45 米，……"
    std::string logText(std::chrono::milliseconds end) const;
    // "length_ms":1234500,"max_depth_m":18.45,…: members of the run topic's JSON object.
    std::string members(std::chrono::milliseconds end) const;

private:
    const Session& session_;
    std::optional<TimePoint> lastTick_;
    // The outage going on: since when (the last record before it), and when it was found.
    std::optional<TimePoint> downSince_, downFound_;
    std::chrono::milliseconds last_{0}; // the last tick, since the run's start
    std::optional<Hundredths> depth_, target_;
    DeepestDepth deepest_;
    bool below_ = false;
    std::chrono::milliseconds belowFor_{0}, downFor_{0};
    int outages_ = 0;
    std::vector<std::function<std::vector<Entry>()>> more_;
};

} // namespace sub
