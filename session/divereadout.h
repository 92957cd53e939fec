// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"
#include "telemetry/statuslog.h"
#include "telemetry/verticalspeed.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sub {

class Session;

// What the dive display shows, as its texts: kept from the session's ticks and log for the
// whole run, so that a display opened late still has the last entries, and worked out only
// when the display asks. Every time in it is a tick's or a log entry's.
class DiveReadout final : public TelemetrySink, public LogListener {
public:
    // The log's last entries that are shown.
    static constexpr std::size_t kLogLines = 5;

    // A figure's text (empty: nothing to show) and whether it is an old value.
    struct Figure {
        std::string text;
        bool stale = false;
        friend bool operator==(const Figure&, const Figure&) = default;
    };
    // UTF-8; metres with two decimals, the speed in metres a minute.
    struct Texts {
        Figure depth, target, difference, speed;
        std::string sinceRecord;
        std::string quality; // the readings damaged on the line over the last minute; empty: none came
        std::string banner;       // empty: none
        bool bannerWarns = false; // the link is down: in red
        std::vector<std::string> log; // the oldest first, each "HH:MM:SS text"
        friend bool operator==(const Texts&, const Texts&) = default;
    };

    // The session outlives the readout.
    explicit DiveReadout(const Session& session) : session_(session) {}

    void onTick(const TickReport& report) override;
    void onLogAppended(std::string_view text, const Stamp& at) override;
    void onLogReplaced(std::string_view text, const Stamp& at) override { onLogAppended(text, at); }

    // The run is a replay of `file`; then, the replay has ended.
    void showReplay(const std::string& file);
    void markReplayEnd() { replayEnded_ = true; }
    // The run has ended on a lost line: no tick comes any more.
    void markLineEnded() { lineEnded_ = true; }

    // As of the last tick.
    Texts texts() const;

private:
    std::string bannerText(TimePoint now) const;

    const Session& session_;
    std::optional<TimePoint> now_;
    std::optional<Hundredths> depth_, target_;
    std::optional<TimePoint> lastRecord_;
    VerticalSpeed speed_;
    std::deque<std::string> log_;
    std::string replayName_;
    bool replaying_ = false, replayEnded_ = false, lineEnded_ = false;
};

} // namespace sub
