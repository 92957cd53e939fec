// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/deepestdepth.h"
#include "telemetry/field.h"
#include "telemetry/reading.h"
#include "telemetry/statuslog.h"
#include "telemetry/verticalspeed.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sub {

class Alarm;
class Session;

// What the dive display shows, as its texts: kept from the session's ticks and log for the
// whole run, so that a display opened late still has the last entries, and worked out only
// when the display asks. Every time in it is a tick's or a log entry's, or, once a lost line
// has ended the run and no tick comes any more, the time the front passes on.
class DiveReadout final : public TelemetrySink, public LogListener {
public:
    // The log's last entries that are kept; the display shows as many as it has room for.
    static constexpr std::size_t kLogLines = 5;
    // A motor at this adjustment or beyond, either way, can give no more (±100 %).
    static constexpr Hundredths kSaturated = 10000;

    // A figure's text (empty: nothing to show) and whether it is an old value.
    struct Figure {
        std::string text;
        bool stale = false;
        friend bool operator==(const Figure&, const Figure&) = default;
    };
    // UTF-8; metres with two decimals, the speed in metres a minute.
    struct Texts {
        Figure depth, target, difference, speed, maxDepth;
        std::string sinceRecord;
        std::string quality; // the readings damaged on the line over the last minute; empty: none came
        std::string diveTime;
        std::string banner;          // empty: none
        std::string bannerName;      // the part of the banner that may be shortened: the dive's name
        bool bannerWarns = false;    // the link is down, or the depth alarm: in red
        bool bannerCautions = false; // only a motor saturated: in amber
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
    // The run has ended on a lost line: no tick comes any more...
    void markLineEnded() { lineEnded_ = true; }
    // ...but the time since the last record goes on: `now` on the run's clock.
    void passTime(TimePoint now);
    // The depth alarm's cue follows `alarm`, which outlives the readout.
    void showDepthAlarm(const Alarm& alarm) { alarm_ = &alarm; }
    // Everything as before the first tick, but the replay's name: a replay played again from
    // its start.
    void clear();

    // As of the last tick.
    Texts texts() const;

private:
    void banner(Texts& t, TimePoint now) const;

    const Session& session_;
    const Alarm* alarm_ = nullptr;
    std::optional<TimePoint> now_;
    std::chrono::milliseconds runTime_{0};
    std::optional<Hundredths> depth_, target_;
    DeepestDepth deepest_;
    PerField<std::optional<Hundredths>> motors_;
    VerticalSpeed speed_;
    std::deque<std::string> log_;
    std::string replayName_;
    bool replaying_ = false, replayEnded_ = false, lineEnded_ = false;
};

// "2.9 秒", "15 秒", "1 分 15 秒": a span as the dive display writes it, cut (never rounded up)
// to the tenth, the second or the minute, as a clock shows the time it has reached...
std::string spanText(std::chrono::milliseconds span);
// ...a dive's time, "1:02:03"...
std::string clockSpanText(std::chrono::milliseconds span);
// ...and metres, always with two decimals, so that a large figure does not change width with
// every step: "-0.50".
std::string metresText(Hundredths v);

} // namespace sub
