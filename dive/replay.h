// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dive/feed.h"
#include "recording/capturereader.h"
#include "recording/recordedlog.h"
#include "telemetry/reading.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace sub {

class Session;

// The reads of a capture in order, for a replay...
using CaptureFeed = Feed<CapturedRead>;
class DirectCaptureFeed final : public DirectFeed<CapturedRead, CaptureReader> {
public:
    using DirectFeed::DirectFeed;
};
class ThreadedCaptureFeed final : public ThreadedFeed<CapturedRead, CaptureReader> {
public:
    static constexpr std::size_t kMostAhead = 4096;
    explicit ThreadedCaptureFeed(std::unique_ptr<CaptureReader> reader)
        : ThreadedFeed(std::move(reader), kMostAhead, std::numeric_limits<std::size_t>::max(),
                       [](const CapturedRead& read) { return read.bytes.size(); })
    {
    }
};

// ...and the entries of its run's log.
using LogFeed = Feed<RecordedLogEntry>;
class DirectLogFeed final : public DirectFeed<RecordedLogEntry, RecordedLogReader> {
public:
    using DirectFeed::DirectFeed;
};
class ThreadedLogFeed final : public ThreadedFeed<RecordedLogEntry, RecordedLogReader> {
public:
    // A few seconds of the busiest log, and a few of its longest entries.
    static constexpr std::size_t kMostAhead = 4096;
    static constexpr std::size_t kMostBytesAhead = std::size_t{4} << 20;
    explicit ThreadedLogFeed(std::unique_ptr<RecordedLogReader> reader)
        : ThreadedFeed(std::move(reader), kMostAhead, kMostBytesAhead,
                       [](const RecordedLogEntry& entry) { return entry.text.size(); })
    {
    }
};

// Where a replay reads its recording from, opened anew whenever it plays from its start.
struct ReplaySource {
    std::function<std::unique_ptr<CaptureFeed>()> capture;
    // The run's log; nothing from it: the log file is missing.
    std::function<std::unique_ptr<LogFeed>()> log;
    // How long the capture runs, as its last read says (0: not known).
    std::chrono::milliseconds length{0};
};

// The capture at `path` and the log beside it (`opened`: the capture's reader, its heading read
// already, for the first play), read on threads of their own, or, not `threaded`, straight
// from the files (tests and tools that may wait on them).
ReplaySource replayFiles(const std::string& path, std::unique_ptr<CaptureReader> opened, bool threaded);

// Plays a capture into a session: each recorded read once, in order, as a tick of its own at
// its recorded time, with the empty ticks the console made between reads (every 100 ms), so
// that the session and everything attached to it see the run as it was. With the run's
// recorded log, its entries are shown again at their recorded times, each before the tick it
// came in, and the self-test's results come from it rather than from the stream a second time.
// The recorded time runs `speed` times as fast as the clock that steps the replay, and a
// player may pause it, change its speed, step it a tick at a time, and send it on at once to a
// later time. Nothing is sent: a replay has no line. A replay is its own producer: what it
// feeds can ask it to wait (a recording of the replay whose disk is behind), where a live line
// could not.
class Replay {
public:
    static constexpr std::chrono::milliseconds kTick{100};
    // At most this many ticks a step, so that a very high speed keeps the console answering...
    static constexpr int kMostTicksAStep = 2000;
    // ...and at most this many of the log's entries: a million at one time are shown over a
    // thousand steps, with the window answering between them (the tick they came in waits).
    static constexpr int kMostEntriesAStep = 1000;

    // The session's time for recorded time 0 is `start`.
    Replay(Session& session, CaptureFeed& feed, double speed, TimePoint start);

    // The run's recorded log, to show again; set before the first step.
    void playLog(LogFeed& log);
    // Asked before each tick and each log entry: false holds the replay back until the next step.
    void waitFor(std::function<bool()> ready) { ready_ = std::move(ready); }
    // Where a line for the operator goes (a damaged log, an entry too long to show).
    void sayTo(std::function<void(const std::string&)> say) { say_ = std::move(say); }

    // Feeds what has fallen due by `clock` (the stepping clock's time; the first step starts
    // the replay). At the capture's end, or at its first damaged line, the session's line
    // ends (every value greys); false from then on.
    bool step(TimePoint clock);

    // The player's. Paused, the recorded time stands still...
    void pause(bool paused) { paused_ = paused; }
    bool paused() const { return paused_; }
    // ...and the next step plays one tick, the next one recorded.
    void stepOneTick() { oneTick_ = true; }
    // From the next step on; infinite: as fast as the console goes.
    void setSpeed(double speed)
    {
        speed_ = speed;
        dueMs_ = std::max(dueMs_, static_cast<double>(played_.count()));
    }
    double speed() const { return speed_; }
    // The next steps play everything up to the recorded time `to` as fast as they can (at
    // most kMostTicksAStep ticks a step), and the replay goes on from there as it was (paused,
    // or at its speed). A time already played is no catching up: see Run::jumpReplay.
    void catchUpTo(std::chrono::milliseconds to);
    bool catchingUp() const { return catchUpTo_.has_value(); }
    // The last step stopped at its bounds with more due: the next may come at once.
    bool behind() const { return behind_ || catchingUp(); }

    bool ended() const { return ended_; }
    // At the end: why the capture ended early, or empty.
    std::string error() const { return feed_.error(); }
    // The recorded time of the last tick fed...
    std::chrono::milliseconds played() const { return played_; }
    // ...on the session's clock.
    TimePoint position() const { return start_ + played_; }

private:
    enum class Ready { Yes, NotYet };
    Ready peekRead();
    Ready peekEntry();
    bool due(std::chrono::milliseconds tick) const;
    void show(const RecordedLogEntry& entry);
    void say(const std::string& line) const;

    Session& session_;
    CaptureFeed& feed_;
    LogFeed* log_ = nullptr;
    std::function<bool()> ready_;
    std::function<void(const std::string&)> say_;
    double speed_;
    TimePoint start_;
    std::optional<TimePoint> lastClock_;
    double dueMs_ = 0; // the recorded time due by the last step
    bool paused_ = false, oneTick_ = false;
    std::optional<std::chrono::milliseconds> catchUpTo_;
    std::optional<CapturedRead> next_;
    std::optional<RecordedLogEntry> nextEntry_;
    bool captureEnded_ = false, logEnded_ = false;
    bool behind_ = false;
    std::chrono::milliseconds played_{0};
    bool ended_ = false;
};

} // namespace sub
