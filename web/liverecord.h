// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "web/livefeed.h"
#include "web/livestate.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace sub {

// What the page's server keeps of the run, on its own thread, so that a page opened mid-dive
// has the recent minutes at once: the newest state, each field's readings of the last
// kSpan, and the log's last entries, all bounded; and the messages it sends the pages, as
// JSON text (docs/web.md describes them).
//
// A field's readings are kept as the points its plot needs, drawn as steps: the first, each
// change, the last reading before a silence of more than a second and the first after it, and
// every suspect reading (marked, never part of the line). A value held for minutes is one
// point, which the page carries on to the field's last record.
class LiveRecord {
public:
    static constexpr RunMillis kSpan{std::chrono::minutes(5)};
    // Each field's points: five minutes of a value changing at every tick, and some.
    static constexpr std::size_t kMostPoints = 3200;
    static constexpr std::size_t kLogEntries = 20;

    struct Point {
        enum Flag : std::uint8_t { AfterSilence = 1, Suspect = 2 };
        RunMillis at;
        Hundredths value;
        std::uint8_t flags = 0;
        friend bool operator==(const Point&, const Point&) = default;
    };

    // What the ticks handed on since the last take.
    void take(LiveFeed::News news);

    // A page's first message: what each field is, the state, the recent points and the log.
    std::string welcome() const;
    // The state and the points and entries taken since the last update, which are then
    // the past.
    std::string update();
    // Whether a point or an entry came since the last update: a value changed, or the log grew.
    bool hasNews() const { return !newPoints_.empty() || !newEntries_.empty(); }
    // No page watches: what came since the last update is the past without being written.
    void skipUpdate()
    {
        newPoints_.clear();
        newEntries_.clear();
    }

    const LiveState& state() const { return state_; }
    const std::deque<Point>& points(Field f) const { return tracks_[f].points; }
    const std::deque<LiveLogEntry>& log() const { return log_; }

private:
    struct Track {
        std::deque<Point> points;
        std::optional<std::pair<RunMillis, Hundredths>> last; // the last trusted reading
    };

    void add(const LivePoint& p);
    void keep(Field f, Point p);
    void forgetBefore(RunMillis edge);

    LiveState state_;
    PerField<Track> tracks_;
    std::deque<LiveLogEntry> log_;
    std::deque<std::pair<Field, Point>> newPoints_;
    std::deque<LiveLogEntry> newEntries_;
};

} // namespace sub
