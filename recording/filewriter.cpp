// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/filewriter.h"

#include "stdio/writerend.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace sub {

struct FileWriter::Shared {
    struct Line {
        std::size_t index;
        std::string text;
        bool keep = false;
    };
    struct File {
        int fd;
        off_t size; // what has been written whole so far
    };

    explicit Shared(const Limits& l) : limits(l) {}

    // Half full: a producer that can wait (a replay) waits for room from here on.
    bool halfFull() const { return queuedBytes >= limits.queueBytes / 2; }

    const Limits limits;
    std::mutex mutex;
    std::condition_variable wake;     // lines queued, or closing
    std::condition_variable finished; // the writer thread is done
    std::deque<Line> queue;
    std::size_t queuedBytes = 0;
    bool closing = false;
    bool done = false;
    bool dropped = false, droppedTold = false;
    std::optional<Failure> failure;
    bool failureTold = false;

    // The writer thread's own.
    std::vector<File> files;
};

namespace {

using Kind = FileWriter::Failure::Kind;

// Appends `text` whole, or cuts the file back to its last whole line and says why not.
std::optional<FileWriter::Failure> append(int fd, off_t& size, const std::string& text)
{
    // A write may take only part of the text, so the loop goes on from `done`. On failure the end
    // of the last whole line is looked for within the part written: with size 100 and "ab\ncd\n"
    // stopped after 4 bytes, the newline at 2 gives 103, and the stray "c" is cut.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int error = n < 0 ? errno : ENOSPC;
        // With nothing written, `done - 1` would wrap round and find a newline that never reached
        // the file.
        const std::size_t lastLineEnd = done == 0 ? std::string::npos : text.rfind('\n', done - 1);
        const off_t whole = size + static_cast<off_t>(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
        // Cutting the file does not move the descriptor's offset back, so nothing may be written
        // to it afterwards; run() sees to that by stopping at the first failure.
        [[maybe_unused]] const int cut = ::ftruncate(fd, whole);
        size = whole;
        return FileWriter::Failure{error == ENOSPC || error == EDQUOT ? Kind::DiskFull : Kind::WriteFailed, error};
    }
    size += static_cast<off_t>(done);
    return std::nullopt;
}

// Writing to an unlinked file still succeeds, so only the link count tells that the data would be
// lost.
bool deleted(int fd)
{
    struct stat st{};
    return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

} // namespace

FileWriter::FileWriter(std::vector<int> files, Limits limits) : shared_(std::make_shared<Shared>(limits))
{
    for (const int fd : files) {
        struct stat st{};
        shared_->files.push_back({fd, ::fstat(fd, &st) == 0 ? st.st_size : 0});
    }
    // Started last: the thread reads `files` without the lock, so the vector must be complete by
    // now and keep its size.
    thread_ = std::thread(run, shared_);
}

// A thread still stuck in the kernel closes the files itself, whenever the disk lets it go.
FileWriter::~FileWriter() { endWriter(thread_, *shared_, shared_->limits.closeWait); }

void FileWriter::post(std::size_t index, std::string line, bool keep)
{
    const std::lock_guard lock(shared_->mutex);
    if (shared_->failure || index >= shared_->files.size()) return;
    const bool wasEmpty = shared_->queue.empty(), wasHalfFull = shared_->halfFull();
    shared_->queuedBytes += line.size();
    shared_->queue.push_back({index, std::move(line), keep});
    auto& queue = shared_->queue;
    // The oldest that may go, behind the kept lines at the front; never the line just posted.
    auto oldest = queue.begin();
    while (shared_->queuedBytes > shared_->limits.queueBytes) {
        while (oldest != queue.end() && oldest->keep) ++oldest;
        if (oldest == queue.end() || std::next(oldest) == queue.end()) break;
        shared_->queuedBytes -= oldest->text.size();
        oldest = queue.erase(oldest);
        shared_->dropped = true;
    }
    if (wasEmpty || (!wasHalfFull && shared_->halfFull())) shared_->wake.notify_one();
}

bool FileWriter::hasRoom() const
{
    const std::lock_guard lock(shared_->mutex);
    return !shared_->halfFull();
}

FileWriter::News FileWriter::news()
{
    const std::lock_guard lock(shared_->mutex);
    News news;
    if (shared_->dropped && !shared_->droppedTold) news.linesDropped = shared_->droppedTold = true;
    if (shared_->failure && !shared_->failureTold) {
        news.failure = shared_->failure;
        shared_->failureTold = true;
    }
    return news;
}

bool FileWriter::stopped() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->failure.has_value();
}

void FileWriter::run(std::shared_ptr<Shared> shared)
{
    std::vector<std::string> pending(shared->files.size());
    for (;;) {
        std::deque<Shared::Line> batch;
        bool closing = false;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->closing || !shared->queue.empty(); });
            // Gather for a while: a few writes a second, not one for each line; but a queue half
            // full is written at once, for a producer that waits for room (a replay) waits on
            // the disk then, not on the time of gathering.
            shared->wake.wait_for(lock, shared->limits.flushInterval,
                                  [&] { return shared->closing || shared->halfFull(); });
            batch.swap(shared->queue);
            shared->queuedBytes = 0;
            closing = shared->closing;
            if (shared->failure) batch.clear();
        }
        for (Shared::Line& line : batch) pending[line.index] += line.text;
        std::optional<Failure> failure;
        for (std::size_t i = 0; i < shared->files.size() && !failure; ++i) {
            Shared::File& file = shared->files[i];
            if (deleted(file.fd)) failure = Failure{Kind::FilesDeleted, ENOENT};
            else if (!pending[i].empty()) failure = append(file.fd, file.size, pending[i]);
        }
        for (std::string& p : pending) p.clear();
        if (failure) {
            const std::lock_guard lock(shared->mutex);
            if (!shared->failure) shared->failure = failure;
            shared->queue.clear();
            shared->queuedBytes = 0;
        }
        if (closing) break;
    }
    for (const Shared::File& file : shared->files) ::close(file.fd);
    const std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->finished.notify_all();
}

} // namespace sub
