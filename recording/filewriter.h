// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sub {

// Appends whole lines to a few open files on a thread of its own, so that a slow, stalled or
// frozen disk (a network share, a failing USB stick, a frozen file system) never holds up the
// thread that hands the lines over: posting only queues. What is queued is written at least
// every `flushInterval`, and at once when the queue is half full. The queue is bounded; when it is full the oldest unwritten lines
// are dropped (never a line posted to be kept, such as a file's heading), and that is told
// once. A producer that can wait (a replay) asks hasRoom() first and never loses a line. A write that fails stops all writing for good, and the
// file it failed in is cut back to its last whole line, so that no file ends in half a line.
// A file that has been deleted (its folder removed) stops the writing as well.
class FileWriter {
public:
    struct Limits {
        // About five minutes of a recording at the full line rate.
        std::size_t queueBytes = std::size_t{1} << 20;
        std::chrono::milliseconds flushInterval{250};
        // How long the end waits for the last lines to be written; a disk still blocked
        // after that is left to finish on its own, and the caller goes on.
        std::chrono::milliseconds closeWait{1000};
    };

    struct Failure {
        enum class Kind { DiskFull, FilesDeleted, WriteFailed } kind;
        int error = 0; // errno of the failed write
    };

    // What happened on the writer's side since the last look, each thing told once.
    struct News {
        bool linesDropped = false;
        std::optional<Failure> failure;
    };

    // Takes over the descriptors, which are closed once everything is written.
    explicit FileWriter(std::vector<int> files, Limits limits);
    explicit FileWriter(std::vector<int> files) : FileWriter(std::move(files), Limits{}) {}
    // Writes what is queued, waiting at most closeWait for it.
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Queues `line` (ending in a newline) for the file at `index`. Never waits on the disk.
    // A line to `keep` is never dropped for room.
    void post(std::size_t index, std::string line, bool keep = false);
    // Whether the queue is less than half full: a producer that asks before it posts is
    // never outrun by the disk.
    bool hasRoom() const;
    News news();
    // A write failed or the files were deleted: nothing more is written.
    bool stopped() const;

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace sub
