// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace sub {

class LineReader;

// One entry of a recorded run's status log, as its -log.txt file keeps it (see recorder.h).
struct RecordedLogEntry {
    std::chrono::milliseconds at{0}; // since the run's start
    std::string text;
    bool replaces = false; // it started the log afresh (the self-test button's heading)
    // An entry longer than RecordedLogReader::kMostEntryBytes is not kept: its text is empty,
    // and this is how long its line was, with `line` its number.
    std::size_t tooLong = 0;
    std::size_t line = 0;
};

// The log file that belongs to a raw capture: NAME-log.txt beside NAME.raw.
std::filesystem::path companionLog(const std::filesystem::path& capture);

// A recording's log read as a stream, an entry at a time: what the run's status log showed, for
// a replay to show again. Only a line of it is in memory at a time, whatever the file's size.
// It is read up to its first damaged line (a time that is not a whole number of milliseconds or
// earlier than the line before, no tab between the columns), and error() names it; the run's
// last line, why it ended, is not an entry of its log.
class RecordedLogReader {
public:
    // More than any entry the console writes but a pasted depth of a million digits; an entry
    // longer than this is passed over, with its time, its line and its length.
    static constexpr std::size_t kMostEntryBytes = std::size_t{1} << 20;

    // Nothing when the file is missing (or is not a file) or cannot be read.
    static std::unique_ptr<RecordedLogReader> open(const std::filesystem::path& file);
    ~RecordedLogReader();

    // The next entry, or nothing at the end or at damage (then error() says which line).
    std::optional<RecordedLogEntry> next();
    // What stopped the reading early: the file's name, the damaged line's number and why.
    const std::string& error() const { return error_; }

private:
    RecordedLogReader(std::unique_ptr<LineReader> lines, std::string name);
    std::optional<RecordedLogEntry> damaged(const char* why);

    std::unique_ptr<LineReader> lines_;
    std::string name_;
    std::chrono::milliseconds last_{0};
    bool finished_ = false;
    std::string error_;
};

} // namespace sub
