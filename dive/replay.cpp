// SPDX-License-Identifier: GPL-3.0-or-later
#include "dive/replay.h"

#include "recording/capturesummary.h"
#include "session/session.h"

#include <cmath>

namespace sub {

ReplaySource replayFiles(const std::string& path, std::unique_ptr<CaptureReader> opened, bool threaded)
{
    ReplaySource source;
    // shared: a std::function is copied, and the first play takes the reader once.
    auto first = std::make_shared<std::unique_ptr<CaptureReader>>(std::move(opened));
    source.capture = [path, first, threaded]() -> std::unique_ptr<CaptureFeed> {
        std::unique_ptr<CaptureReader> reader = std::move(*first);
        std::string error;
        if (!reader) reader = CaptureReader::open(path, error);
        if (!reader) return std::make_unique<FailedFeed<CapturedRead>>(error);
        if (threaded) return std::make_unique<ThreadedCaptureFeed>(std::move(reader));
        return std::make_unique<DirectCaptureFeed>(std::move(reader));
    };
    source.log = [path, threaded]() -> std::unique_ptr<LogFeed> {
        auto reader = RecordedLogReader::open(companionLog(path));
        if (!reader) return nullptr;
        if (threaded) return std::make_unique<ThreadedLogFeed>(std::move(reader));
        return std::make_unique<DirectLogFeed>(std::move(reader));
    };
    if (const auto summary = summarizeCapture(path)) source.length = summary->length;
    return source;
}

Replay::Replay(Session& session, CaptureFeed& feed, double speed, TimePoint start)
    : session_(session), feed_(feed), speed_(speed), start_(start)
{
}

void Replay::playLog(LogFeed& log)
{
    session_.followRecordedLog();
    log_ = &log;
}

void Replay::say(const std::string& line) const
{
    if (say_) say_(line);
}

void Replay::catchUpTo(std::chrono::milliseconds to)
{
    if (to > played_) catchUpTo_ = to;
}

Replay::Ready Replay::peekRead()
{
    if (next_ || captureEnded_) return Ready::Yes;
    CapturedRead read;
    switch (feed_.next(read)) {
    case CaptureFeed::Next::NotYet: return Ready::NotYet; // the file is behind: on at the next step
    case CaptureFeed::Next::End: captureEnded_ = true; break;
    case CaptureFeed::Next::Read: next_ = std::move(read); break;
    }
    return Ready::Yes;
}

Replay::Ready Replay::peekEntry()
{
    if (!log_ || nextEntry_ || logEnded_) return Ready::Yes;
    RecordedLogEntry entry;
    switch (log_->next(entry)) {
    case LogFeed::Next::NotYet: return Ready::NotYet;
    case LogFeed::Next::End:
        logEnded_ = true;
        if (const std::string error = log_->error(); !error.empty()) {
            say("the replay's log stops early, at " + error + "; the capture plays on");
            session_.showRecordedLogEntry("回放：日志有损坏，只回放了损坏处之前的部分", false, start_ + played_);
        }
        break;
    case LogFeed::Next::Read: nextEntry_ = std::move(entry); break;
    }
    return Ready::Yes;
}

void Replay::show(const RecordedLogEntry& entry)
{
    if (entry.tooLong == 0) {
        session_.showRecordedLogEntry(entry.text, entry.replaces, start_ + entry.at);
        return;
    }
    // Said where it stood, so that the log shows something happened there.
    const std::string bytes = std::to_string(entry.tooLong);
    say("the replay's log entry at line " + std::to_string(entry.line) + " is " + bytes + " bytes long, over 1 MiB: it is not shown");
    session_.showRecordedLogEntry("回放：日志第 " + std::to_string(entry.line) + " 行的记录长 " + bytes + " 字节，超过 1 MiB，没有回放",
                                  false, start_ + entry.at);
}

bool Replay::due(std::chrono::milliseconds tick) const
{
    if (oneTick_ || (catchUpTo_ && tick <= *catchUpTo_)) return true;
    if (paused_) return false;
    return std::isinf(speed_) || static_cast<double>(tick.count()) <= dueMs_;
}

bool Replay::step(TimePoint clock)
{
    if (ended_) return false;
    // The recorded time due by now: what the stepping clock has run since the last step, at
    // the speed asked, unless paused.
    if (lastClock_ && !paused_ && !std::isinf(speed_))
        dueMs_ += std::chrono::duration<double, std::milli>(clock - *lastClock_).count() * speed_;
    lastClock_ = clock;
    int entries = 0;
    behind_ = false;
    for (int ticks = 0; ticks < kMostTicksAStep; ++ticks) {
        if (peekRead() == Ready::NotYet || peekEntry() == Ready::NotYet) return true;
        // The run went on after its last read for as long as its log did.
        if (!next_ && !nextEntry_) {
            ended_ = true;
            catchUpTo_.reset();
            session_.endLine(start_ + played_ + kTick);
            return false;
        }
        // Between two reads the console ticked on with nothing, every 100 ms.
        const std::chrono::milliseconds at = next_ ? std::chrono::milliseconds(next_->ms) : nextEntry_->at;
        const bool quiet = !next_ || played_ + kTick < at;
        const std::chrono::milliseconds tick = played_ + kTick < at ? played_ + kTick : at;
        if (!due(tick)) {
            // Caught up: the replay goes on from the time it was sent to.
            if (catchUpTo_) {
                dueMs_ = static_cast<double>(catchUpTo_->count());
                catchUpTo_.reset();
            }
            return true;
        }
        if (ready_ && !ready_()) return true;
        // The log's entries of this tick first, the tick waiting while they are many.
        while (nextEntry_ && nextEntry_->at <= tick) {
            if (entries == kMostEntriesAStep) {
                behind_ = true;
                return true;
            }
            if (ready_ && !ready_()) return true;
            show(*nextEntry_);
            nextEntry_.reset();
            ++entries;
            if (peekEntry() == Ready::NotYet) return true;
        }
        if (quiet) {
            session_.tick({}, start_ + tick);
        } else {
            session_.tick(next_->bytes, start_ + tick);
            next_.reset();
        }
        played_ = tick;
        if (oneTick_) {
            oneTick_ = false;
            dueMs_ = static_cast<double>(played_.count());
            return true;
        }
    }
    behind_ = true;
    return true;
}

} // namespace sub
