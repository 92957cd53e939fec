// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sub {

// The status log of a recorded run, as its -log.txt file keeps it (see recorder.h): what the
// run's status log showed, entry by entry, each at its time, for a replay to show again.
struct RecordedLog {
    struct Entry {
        std::chrono::milliseconds at{0}; // since the run's start
        std::string text;
        bool replaces = false; // it started the log afresh (the self-test button's heading)
    };

    std::vector<Entry> entries;
    // What stopped the reading early: the file's name, the damaged line's number and why.
    std::string error;
};

// The log file that belongs to a raw capture: NAME-log.txt beside NAME.raw.
std::filesystem::path companionLog(const std::filesystem::path& capture);

// Reads a recording's log file; nothing when there is none (or it cannot be read). It is
// read up to its first damaged line (a time that is not a whole number of milliseconds or
// earlier than the line before, no tab between the columns); the run's last line, why it
// ended, is not an entry of its log.
std::optional<RecordedLog> readRecordedLog(const std::filesystem::path& file);

} // namespace sub
