// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/runwatcher.h"
#include "telemetry/statuslog.h"
#include "telemetry/verticalspeed.h"
#include "web/livefeed.h"
#include "web/livestate.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sub {

class Session;

// The browser page's view of a run, worked out on the run's ticks: each field's value, its
// time and whether the console greys it (the session's own rule), the vertical speed, the
// dive's time and maximum depth, the link and the run's state, and the log's entries. Every
// tick hands its state and readings to the feed, and nothing else: the page's server, on a
// thread of its own, takes them from there.
class LiveView final : public TelemetrySink, public LogListener, public RunWatcher {
public:
    // The session and the feed outlive the view.
    LiveView(const Session& session, LiveFeed& feed) : session_(session), feed_(feed) {}

    void onTick(const TickReport& report) override;
    void onLogAppended(std::string_view text, const Stamp& at) override;
    void onLogReplaced(std::string_view text, const Stamp& at) override { onLogAppended(text, at); }

    std::optional<std::string> begin(const RunInfo& run) override;
    void replayEnded() override;
    void lineEnded() override;
    void ended(std::string_view why, const Stamp& at) override;

    // As of the last tick, or of the run's last change since.
    const LiveState& state() const { return state_; }

private:
    struct Shown;
    void post(std::span<const LivePoint> points, const Shown& before);

    const Session& session_;
    LiveFeed& feed_;
    LiveState state_;
    VerticalSpeed speed_;
    PerField<std::optional<std::pair<TimePoint, Hundredths>>> damaged_; // each field's last
    std::vector<LivePoint> points_; // this tick's, kept to spare an allocation a tick
};

} // namespace sub
