// SPDX-License-Identifier: GPL-3.0-or-later
#include "stdio/standardstreams.h"

#include "stdio/oneline.h"
#include "stdio/writerend.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>

#include <pthread.h>
#include <unistd.h>

namespace sub {

// Callers put lines in a bounded queue, and one writer thread takes the whole queue at a time and
// writes it with the mutex released, so a stalled reader blocks that thread and not the callers.
// Both sides meet in this state, whose changing members are guarded by the mutex. The thread holds
// its own shared_ptr to it, so the state outlives the StandardStreams object when the destructor
// stops waiting and detaches.
struct StandardStreams::Shared {
    struct Line {
        Stream to;
        std::string text;
    };

    Shared(int out, int err, const Limits& l) : fds{out, err}, limits(l) {}

    const std::array<int, 2> fds;
    const Limits limits;
    mutable std::mutex mutex;
    std::condition_variable wake;     // lines queued, or closing
    std::condition_variable finished; // the writer thread is done
    std::deque<Line> queue;
    // Counts the queue alone; a batch the writer has taken no longer weighs against the limit.
    std::size_t queuedBytes = 0;
    std::array<std::uint64_t, 2> dropped{};
    // The part of dropped that no message has reported yet.
    std::array<std::uint64_t, 2> droppedUntold{};
    std::array<bool, 2> gone{}; // a write failed: the reader has gone
    bool closing = false;
    bool done = false;
};

namespace {

std::size_t index(StandardStreams::Stream s) { return s == StandardStreams::Stream::Out ? 0 : 1; }

// False when the reader has gone (EPIPE, a closed descriptor, a device that went away).
bool writeAll(int fd, const std::string& text)
{
    // A write may accept only part of the text, so each pass resumes after the last byte taken.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return false;
    }
    return true;
}

// Counts of 3 and 1 give "3 lines to stdout and 1 line to stderr". At least one must be above
// zero, which run checks first.
std::string lostLine(const std::array<std::uint64_t, 2>& lost)
{
    const auto lines = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); };
    std::string what;
    if (lost[0]) what = lines(lost[0]) + " to stdout";
    if (lost[0] && lost[1]) what += " and ";
    if (lost[1]) what += lines(lost[1]) + " to stderr";
    return "subconsole: " + what + " were lost: their reader did not keep up\n";
}

} // namespace

StandardStreams::StandardStreams(int out, int err, Limits limits)
    : shared_(std::make_shared<Shared>(out, err, limits))
{
    // The writer takes no signal: those that end a run are the main thread's, and a write
    // interrupted there would only be tried again.
    sigset_t all, before;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so the signals are blocked before it starts and
    // the caller's mask is restored afterwards.
    pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread(run, shared_);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

StandardStreams::~StandardStreams() { endWriter(thread_, *shared_, shared_->limits.closeWait); }

void StandardStreams::post(Stream to, std::string text)
{
    const std::lock_guard lock(shared_->mutex);
    // Text for a gone stream is discarded without counting as dropped.
    if (shared_->gone[index(to)]) return;
    const bool wasEmpty = shared_->queue.empty();
    // With a limit of 65536, 65500 bytes queued and 100 posted make 65600, so the oldest lines go
    // until at least 64 bytes are freed. A single line above the limit stays.
    shared_->queuedBytes += text.size();
    shared_->queue.push_back({to, std::move(text)});
    // The oldest go, never the line just posted.
    while (shared_->queuedBytes > shared_->limits.queueBytes && shared_->queue.size() > 1) {
        const Shared::Line& oldest = shared_->queue.front();
        shared_->queuedBytes -= oldest.text.size();
        ++shared_->dropped[index(oldest.to)];
        ++shared_->droppedUntold[index(oldest.to)];
        shared_->queue.pop_front();
    }
    // If the queue already held lines, the writer has been notified or will check the queue before
    // sleeping again.
    if (wasEmpty) shared_->wake.notify_one();
}

std::uint64_t StandardStreams::dropped(Stream stream) const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->dropped[index(stream)];
}

bool StandardStreams::hasRoom() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->queuedBytes < shared_->limits.queueBytes / 2;
}

void StandardStreams::run(std::shared_ptr<Shared> shared)
{
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->closing || !shared->queue.empty(); });
        if (shared->queue.empty()) break; // closing, and everything written
        std::deque<Shared::Line> batch;
        batch.swap(shared->queue);
        shared->queuedBytes = 0;
        // Only this thread changes gone, so the copy stays accurate while the lock is released.
        const std::array<bool, 2> gone = shared->gone;
        lock.unlock();
        // Lines that follow one another on one stream go in one write.
        std::array<bool, 2> failed{};
        for (std::size_t i = 0; i < batch.size();) {
            const std::size_t s = index(batch[i].to);
            std::string text;
            // Out, Out, Err, Out becomes three writes, which keeps the order between the streams.
            for (; i < batch.size() && index(batch[i].to) == s; ++i) text += batch[i].text;
            if (!gone[s] && !failed[s] && !writeAll(shared->fds[s], text)) failed[s] = true;
        }
        lock.lock();
        for (std::size_t s = 0; s < 2; ++s) shared->gone[s] = shared->gone[s] || failed[s];
        // Caught up: what was lost meanwhile is said.
        if (shared->queue.empty() && (shared->droppedUntold[0] || shared->droppedUntold[1])) {
            const std::string lost = lostLine(shared->droppedUntold);
            // Cleared before the lock is released, so lines dropped during the write below count
            // towards the next message.
            shared->droppedUntold = {};
            if (!shared->gone[1]) {
                lock.unlock();
                const bool written = writeAll(shared->fds[1], lost);
                lock.lock();
                shared->gone[1] = shared->gone[1] || !written;
            }
        }
    }
    // Set under the mutex, so endWriter cannot miss it between its check and its wait.
    shared->done = true;
    shared->finished.notify_all();
}

StandardStreams& standardStreams()
{
    static StandardStreams streams(STDOUT_FILENO, STDERR_FILENO);
    return streams;
}

void sayOnStderr(std::string_view line)
{
    // The newline is added after oneLine, which would otherwise escape it.
    std::string text = "subconsole: " + oneLine(line) + "\n";
    standardStreams().post(StandardStreams::Stream::Err, std::move(text));
}

} // namespace sub
