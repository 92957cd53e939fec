// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"
#include "telemetry/statuslog.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sub {

// A wall time as the CSV writes it: local, to the millisecond, with its offset
// (2026-12-22T18:52:27.123+01:00).
std::string wallTimeText(std::chrono::system_clock::time_point t);

// Keeps a record of a run in three files named by its start time, in one directory:
//   dive-YYYYMMDD-HHMMSS.raw      every byte received, with its time (see rawcapture.h)
//   dive-YYYYMMDD-HHMMSS.csv      one row for each tick that brought a reading
//   dive-YYYYMMDD-HHMMSS-log.txt  what was written to the status log, with its time
// Written as it happens and flushed at least twice a second, so that a crash or a kill loses
// at most the last half second. A write that fails (a full disk) stops the recording for good.
//
// A tick is recorded at the tick's time; a log entry, which may come between ticks, at the
// time the steady clock gives then.
class Recorder final : public TelemetrySink, public LogListener {
public:
    using Clock = std::function<TimePoint()>;
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    // Told once, with the reason, when the recording stops because a write failed.
    using Stopped = std::function<void(const std::string& reason)>;

    struct Files {
        std::filesystem::path raw, csv, log;
    };

    // Creates the directory if need be and opens the files; an error text when it cannot.
    static std::unique_ptr<Recorder> start(const std::filesystem::path& dir, std::string& error, Stopped onStopped = {},
                                           Clock steady = SteadyClock::now,
                                           WallClock wall = std::chrono::system_clock::now);
    ~Recorder() override;

    void onTick(const TickReport& report) override;
    void onLogAppended(std::string_view text) override { recordLog(text); }
    void onLogReplaced(std::string_view text) override { recordLog(text); }

    const Files& files() const { return files_; }

    static constexpr const char* kDiskFull = "disk full";
    // What the status log says when a recording stopped for `reason`.
    static std::string_view stoppedNote(const std::string& reason);

private:
    Recorder(Files files, Stopped onStopped, Clock steady, WallClock wall);
    bool open();
    void recordLog(std::string_view text);
    void write(std::FILE* file, std::string_view text);
    void flushIfDue(TimePoint now);
    void flushAll(TimePoint now);
    void stop(int error);
    std::int64_t msSinceStart(TimePoint now) const;
    std::string wallTime() const;

    Files files_;
    Stopped onStopped_;
    Clock steady_;
    WallClock wall_;
    TimePoint started_;
    TimePoint lastFlush_;
    std::FILE* raw_ = nullptr;
    std::FILE* csv_ = nullptr;
    std::FILE* log_ = nullptr;
    bool stopped_ = false;
};

} // namespace sub
