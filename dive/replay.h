// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/capturereader.h"
#include "recording/recordedlog.h"
#include "telemetry/reading.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sub {

class Session;

// The reads of a capture in order, for a replay.
class CaptureFeed {
public:
    enum class Next { Read, NotYet, End };
    virtual ~CaptureFeed() = default;
    // The next read into `read`; NotYet when it has not been read from the file yet.
    virtual Next next(CapturedRead& read) = 0;
    // After End: why the capture ended early (its first damaged line), or empty.
    virtual std::string error() const = 0;
};

// Straight from the reader, for tests and tools that may wait on the file.
class DirectCaptureFeed final : public CaptureFeed {
public:
    explicit DirectCaptureFeed(std::unique_ptr<CaptureReader> reader) : reader_(std::move(reader)) {}
    Next next(CapturedRead& read) override;
    std::string error() const override { return reader_->error(); }

private:
    std::unique_ptr<CaptureReader> reader_;
};

// The file read on a thread of its own, a bounded number of reads ahead, so that a slow or
// stalled disk delays the replay but never the console's event procedures.
class ThreadedCaptureFeed final : public CaptureFeed {
public:
    static constexpr std::size_t kMostAhead = 4096;

    explicit ThreadedCaptureFeed(std::unique_ptr<CaptureReader> reader);
    ~ThreadedCaptureFeed() override;
    Next next(CapturedRead& read) override;
    std::string error() const override;

private:
    void readAhead();

    std::unique_ptr<CaptureReader> reader_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::deque<CapturedRead> ahead_;
    bool finished_ = false, stopping_ = false;
    std::string error_;
    std::thread thread_;
};

// Plays a capture into a session: each recorded read once, in order, as a tick of its own at
// its recorded time, with the empty ticks the console made between reads (every 100 ms), so
// that the session and everything attached to it see the run as it was. With the run's
// recorded log, its entries are shown again at their recorded times, and the self-test's
// results come from it rather than from the stream a second time. The recorded time runs
// `speed` times as fast as the clock that steps the replay. Nothing is sent: a replay has no
// line. A replay is its own producer: what it feeds can ask it to wait (a recording of the
// replay whose disk is behind), where a live line could not.
class Replay {
public:
    static constexpr std::chrono::milliseconds kTick{100};
    // At most this many ticks a step, so that a very high speed keeps the console answering.
    static constexpr int kMostTicksAStep = 2000;

    // The session's time for recorded time 0 is `start`.
    Replay(Session& session, CaptureFeed& feed, double speed, TimePoint start);

    // The run's recorded log, to show again; set before the first step.
    void playLog(RecordedLog log);
    // Asked before each tick: false holds the replay back until the next step.
    void waitFor(std::function<bool()> ready) { ready_ = std::move(ready); }

    // Feeds what has fallen due by `clock` (the stepping clock's time; the first step starts
    // the replay). At the capture's end, or at its first damaged line, the session's line
    // ends (every value greys); false from then on.
    bool step(TimePoint clock);

    bool ended() const { return ended_; }
    // At the end: why the capture ended early, or empty.
    std::string error() const { return feed_.error(); }
    // The recorded time of the last tick fed...
    std::chrono::milliseconds played() const { return played_; }
    // ...on the session's clock.
    TimePoint position() const { return start_ + played_; }

private:
    // The log's entries up to `until` (recorded time), at their times.
    void playLogUntil(std::chrono::milliseconds until);

    Session& session_;
    CaptureFeed& feed_;
    std::optional<RecordedLog> log_;
    std::size_t logPlayed_ = 0;
    bool captureEnded_ = false;
    std::function<bool()> ready_;
    double speed_;
    TimePoint start_;
    std::optional<TimePoint> clockStart_;
    std::optional<CapturedRead> next_;
    std::chrono::milliseconds played_{0};
    bool ended_ = false;
};

} // namespace sub
