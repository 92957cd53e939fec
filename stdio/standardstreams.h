// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace sub {

// The console's standard output and standard error, written by a thread of their own: a reader
// that stops reading (a terminal held by Ctrl+S, a stalled ssh session, a pipe nobody reads)
// holds up neither the tick, nor the windows, nor the end of a run. Posting only queues. The
// queue is bounded: when it is full the oldest lines go, counted, and once the streams take
// lines again one line on stderr says how many were lost. A stream whose reader has gone (a
// write fails) is written no more; the other goes on.
class StandardStreams {
public:
    enum class Stream { Out, Err };

    struct Limits {
        std::size_t queueBytes = std::size_t{1} << 16; // hundreds of lines
        // How long the end waits for the last lines; a reader still holding them after that
        // keeps them from nobody but itself.
        std::chrono::milliseconds closeWait{300};
    };

    // Writes to the descriptors `out` and `err`, which stay open.
    StandardStreams(int out, int err, Limits limits);
    StandardStreams(int out, int err) : StandardStreams(out, err, Limits{}) {}
    // Writes what is queued, waiting at most closeWait for it.
    ~StandardStreams();
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

    // Queues `text` (whole lines) for the stream. Never waits on its reader.
    void post(Stream to, std::string text);
    // The lines lost for room on the stream so far.
    std::uint64_t dropped(Stream stream) const;
    // Whether the queue is less than half full: a producer that can wait (a replay) asks before
    // it posts, and loses nothing to a slow reader.
    bool hasRoom() const;

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// The process's own, over descriptors 1 and 2, from its first use to the program's end.
StandardStreams& standardStreams();
// "subconsole: LINE" on stderr, through the process's writer, one line whatever names it holds
// (oneLine).
void sayOnStderr(std::string_view line);

} // namespace sub
