// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/rawcapture.h"
#include "telemetry/reading.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace sub {

class LineReader;

// Where a capture's text comes from: a file, or memory for tests and the fuzzer.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Up to into.size() bytes, 0 at the end; nothing, with `error` set, when reading failed.
    virtual std::optional<std::size_t> read(std::span<char> into, std::string& error) = 0;
};

// Opens a file to read a capture from. A regular file is read as it is; anything else (a
// pipe, a FIFO, a device) must deliver within kPatienceMs of being asked, so that a FIFO
// nobody writes to is answered, not waited on. Nothing, with `error` set, for a directory or
// a file that cannot be opened.
std::unique_ptr<CaptureSource> openCaptureFile(const std::string& path, std::string& error);
inline constexpr int kPatienceMs = 2000;

// A raw capture read as a stream, one read at a time: the whole file is never in memory,
// only a line of it, and a line may be at most kMostCaptureLineLength long. The first line
// must be the heading of this format's version. Reading stops at the first damaged line (a
// time that is not a whole number of milliseconds, negative, beyond a week or earlier than
// the line before; bytes that are not pairs of hex digits), and error() names it by its number.
class CaptureReader {
public:
    CaptureReader(std::unique_ptr<CaptureSource> source, std::string name);
    ~CaptureReader();

    // Opens the file at `path` and reads its heading; nothing, with `error` set, when it cannot
    // be opened or is not a capture of this format's version.
    static std::unique_ptr<CaptureReader> open(const std::string& path, std::string& error);

    // The next read of the capture, or nothing at its end or at damage (then failed()).
    std::optional<CapturedRead> next();

    bool failed() const { return !error_.empty(); }
    // What stopped the reading, with the file's name and the line's number.
    const std::string& error() const { return error_; }
    // The time of the last read delivered, -1 before the first.
    std::int64_t lastMs() const { return lastMs_; }
    // When the recorded run started, as the capture says below its heading, or else (an older
    // capture) as the name of the file opened says; nothing when neither does.
    std::optional<WallTime> started() const { return started_; }
    // Where started() comes from.
    enum class StartFrom { Heading, Name, Nowhere };
    StartFrom startFrom() const { return startFrom_; }

private:
    enum class LineOutcome { Line, End, TooLong, Failed };
    LineOutcome nextLine();
    bool headingOk();
    void fail(const std::string& what);

    std::unique_ptr<LineReader> lines_;
    std::string name_;
    bool headingRead_ = false;
    std::optional<LineOutcome> lookahead_; // a line read after the heading, not yet taken
    std::optional<WallTime> started_;
    StartFrom startFrom_ = StartFrom::Nowhere;
    bool finished_ = false;
    std::int64_t lastMs_ = -1;
    std::string error_;
};

} // namespace sub
