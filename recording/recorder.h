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
// Every line is written at the time the run gives it (a tick's, a log entry's): the recorder
// reads no clock, so that its three files agree with each other and with the broker, and a
// replay's recording keeps the recorded times.
class Recorder final : public TelemetrySink, public LogListener {
public:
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

    // Creates the directory if need be and the three files, named after `runStart` (the time
    // of day the run started), each one new: names taken by another run get the next number.
    // An error text when it cannot.
    static std::unique_ptr<Recorder> start(const std::filesystem::path& dir, WallTime runStart, std::string& error,
                                           Notify notify = {}, FileWriter::Limits limits = {});
    ~Recorder() override;

    void onTick(const TickReport& report) override;
    void onLogAppended(std::string_view text, const Stamp& at) override { recordLog(text, at); }
    void onLogReplaced(std::string_view text, const Stamp& at) override { recordLog(text, at); }
    // Why the run ended, at `at`, as the log file's last line; only the first reason counts.
    void end(std::string_view why, const Stamp& at);

    const Files& files() const { return files_; }
    bool stopped() const { return writer_.stopped(); }
    // Whether the writer has room for more: a replay, which can wait, waits for it.
    bool hasRoom() const { return writer_.stopped() || writer_.hasRoom(); }

private:
    Recorder(Files files, std::vector<int> fds, FileWriter::Limits limits, Notify notify, WallTime runStart);
    void recordLog(std::string_view text, const Stamp& at);
    void tellNews();

    Files files_;
    Notify notify_;
    FileWriter writer_;
    bool ended_ = false;
};

} // namespace sub
