// SPDX-License-Identifier: GPL-3.0-or-later
#include "dive/replay.h"

#include "session/session.h"

#include <cmath>

namespace sub {

CaptureFeed::Next DirectCaptureFeed::next(CapturedRead& read)
{
    auto got = reader_->next();
    if (!got) return Next::End;
    read = std::move(*got);
    return Next::Read;
}

ThreadedCaptureFeed::ThreadedCaptureFeed(std::unique_ptr<CaptureReader> reader)
    : reader_(std::move(reader)), thread_([this] { readAhead(); })
{
}

ThreadedCaptureFeed::~ThreadedCaptureFeed()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    thread_.join();
}

void ThreadedCaptureFeed::readAhead()
{
    for (;;) {
        std::optional<CapturedRead> read = reader_->next();
        std::unique_lock lock(mutex_);
        if (!read) {
            finished_ = true;
            error_ = reader_->error();
            return;
        }
        room_.wait(lock, [this] { return stopping_ || ahead_.size() < kMostAhead; });
        if (stopping_) return;
        ahead_.push_back(std::move(*read));
    }
}

CaptureFeed::Next ThreadedCaptureFeed::next(CapturedRead& read)
{
    std::lock_guard lock(mutex_);
    if (ahead_.empty()) return finished_ ? Next::End : Next::NotYet;
    read = std::move(ahead_.front());
    ahead_.pop_front();
    room_.notify_one();
    return Next::Read;
}

std::string ThreadedCaptureFeed::error() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

Replay::Replay(Session& session, CaptureFeed& feed, double speed, TimePoint start)
    : session_(session), feed_(feed), speed_(speed), start_(start)
{
}

void Replay::playLog(RecordedLog log)
{
    session_.followRecordedLog();
    log_ = std::move(log);
}

void Replay::playLogUntil(std::chrono::milliseconds until)
{
    if (!log_) return;
    const std::vector<RecordedLog::Entry>& entries = log_->entries;
    for (; logPlayed_ < entries.size() && entries[logPlayed_].at <= until; ++logPlayed_)
        session_.showRecordedLogEntry(entries[logPlayed_].text, entries[logPlayed_].replaces, start_ + entries[logPlayed_].at);
}

bool Replay::step(TimePoint clock)
{
    if (ended_) return false;
    if (!clockStart_) clockStart_ = clock;
    // The recorded time due by now; all of it at an infinite speed (not 0 × ∞ at the start).
    const double due = std::isinf(speed_) ? speed_ : std::chrono::duration<double, std::milli>(clock - *clockStart_).count() * speed_;
    for (int ticks = 0; ticks < kMostTicksAStep; ++ticks) {
        if (!next_ && !captureEnded_) {
            CapturedRead read;
            switch (feed_.next(read)) {
            case CaptureFeed::Next::NotYet: return true; // the file is behind: on at the next step
            case CaptureFeed::Next::End: captureEnded_ = true; break;
            case CaptureFeed::Next::Read: next_ = std::move(read); break;
            }
        }
        // The run went on after its last read for as long as its log did.
        const bool logLeft = log_ && logPlayed_ < log_->entries.size();
        if (!next_ && !logLeft) {
            ended_ = true;
            session_.endLine(start_ + played_ + kTick);
            return false;
        }
        // Between two reads the console ticked on with nothing, every 100 ms.
        const std::chrono::milliseconds at = next_ ? std::chrono::milliseconds(next_->ms) : log_->entries[logPlayed_].at;
        const bool quiet = !next_ || played_ + kTick < at;
        const std::chrono::milliseconds tick = played_ + kTick < at ? played_ + kTick : at;
        if (static_cast<double>(tick.count()) > due) return true;
        if (ready_ && !ready_()) return true;
        playLogUntil(tick);
        if (quiet) {
            session_.tick({}, start_ + tick);
        } else {
            session_.tick(next_->bytes, start_ + tick);
            next_.reset();
        }
        played_ = tick;
    }
    return true;
}

} // namespace sub
