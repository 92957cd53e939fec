// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/filewriter.h"
#include "telemetry/reading.h"
#include "telemetry/statuslog.h"

#include <chrono>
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
//   dive-YYYYMMDD-HHMMSS-log.txt  what was written to the status log, with its time, and
//                                 as its last line why the run ended
// The lines are handed to a FileWriter, which writes them on a thread of its own several
// times a second: the caller never waits on the disk, and a crash or a kill loses at most
// the last half second. A write that fails (a full disk) or files that were deleted stop
// the recording for good; a disk too slow to keep up loses the oldest unwritten lines.
//
// A tick is recorded at the tick's time; a log entry, which may come between ticks, at the
// time the steady clock gives then.
class Recorder final : public TelemetrySink, public LogListener {
public:
    using Clock = std::function<TimePoint()>;
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // What the operator is told when the recording loses lines or stops: a line for stderr
    // and a note for the status log. Each is told once.
    struct Notice {
        std::string stderrText, logText;
    };
    using Notify = std::function<void(const Notice&)>;

    struct Files {
        std::filesystem::path raw, csv, log;
    };

    // Whether a recording can be made in `dir`: the directory exists or can be made, and
    // a file can be written in it. An error text when not. Leaves nothing behind.
    static std::optional<std::string> checkDirectory(const std::filesystem::path& dir);

    // Creates the directory if need be and the three files, each one new: names taken by
    // another run get the next number. An error text when it cannot.
    // Times count from `runStart` (the console's start), or from now.
    static std::unique_ptr<Recorder> start(const std::filesystem::path& dir, std::string& error, Notify notify = {},
                                           Clock steady = SteadyClock::now,
                                           WallClock wall = std::chrono::system_clock::now,
                                           FileWriter::Limits limits = {},
                                           std::optional<TimePoint> runStart = std::nullopt);
    ~Recorder() override;

    void onTick(const TickReport& report) override;
    void onLogAppended(std::string_view text) override { recordLog(text); }
    void onLogReplaced(std::string_view text) override { recordLog(text); }
    // Why the run ended, as the log file's last line; only the first reason counts.
    void end(std::string_view why);

    const Files& files() const { return files_; }
    bool stopped() const { return writer_.stopped(); }

private:
    Recorder(Files files, std::vector<int> fds, FileWriter::Limits limits, Notify notify, Clock steady, WallClock wall,
             std::optional<TimePoint> runStart);
    void recordLog(std::string_view text);
    void tellNews();
    std::int64_t msSinceStart(TimePoint now) const;
    std::string wallTime() const;
    std::string logLine(std::string_view text) const;

    Files files_;
    Notify notify_;
    Clock steady_;
    WallClock wall_;
    TimePoint started_;
    FileWriter writer_;
    bool ended_ = false;
};

} // namespace sub
