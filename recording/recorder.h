// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"

#include <chrono>
#include <cstdio>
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
//   dive-YYYYMMDD-HHMMSS-log.txt  what was written to the status log, with its time
// Written as it happens and flushed at least once a second, so that a crash or a kill loses
// at most the last second. A write that fails (a full disk) stops the recording for good.
class Recorder final : public TelemetrySink {
public:
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    struct Files {
        std::filesystem::path raw, csv, log;
    };

    // Creates the directory if need be and opens the files; an error text when it cannot.
    static std::unique_ptr<Recorder> start(const std::filesystem::path& dir, std::string& error,
                                           SteadyClock steady = std::chrono::steady_clock::now,
                                           WallClock wall = std::chrono::system_clock::now);
    ~Recorder() override;

    void onTick(const TickReport& report) override;
    // An addition to the status log (or its fresh start).
    void onLogWritten(std::string_view text);

    const Files& files() const { return files_; }
    bool stopped() const { return stopped_; }

    static constexpr const char* kDiskFull = "disk full";

    // Told once, with the reason, when the recording stops because a write failed.
    std::function<void(const std::string& reason)> onStopped;

private:
    Recorder(Files files, SteadyClock steady, WallClock wall);
    bool open();
    void write(std::FILE* file, std::string_view text);
    void flushIfDue();
    void flushAll();
    void stop(int error);
    std::int64_t msSinceStart() const;
    std::string wallTime() const;

    Files files_;
    SteadyClock steady_;
    WallClock wall_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastFlush_;
    std::FILE* raw_ = nullptr;
    std::FILE* csv_ = nullptr;
    std::FILE* log_ = nullptr;
    bool stopped_ = false;
};

} // namespace sub
