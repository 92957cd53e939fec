// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/livefeed.h"

#include <utility>

namespace sub {

// Hands states, readings and log entries from the ticks to the server under one mutex. post() and
// postLog() fill bounded queues, dropping and counting the oldest, and call the wake-up only after
// the lock is released, so that it may come back into take(). take() empties everything in one go.
void LiveFeed::post(const LiveState& state, std::span<const LivePoint> points, bool urgent)
{
    {
        std::lock_guard lock(mutex_);
        state_ = state;
        points_.insert(points_.end(), points.begin(), points.end());
        while (points_.size() > kMostPoints) {
            points_.pop_front();
            ++lost_;
        }
        urgent_ = urgent_ || urgent;
    }
    wakeIfUrgent(urgent);
}

void LiveFeed::postLog(LiveLogEntry entry)
{
    {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(entry));
        if (log_.size() > kMostEntries) {
            log_.pop_front();
            ++lost_;
        }
        urgent_ = true;
    }
    wakeIfUrgent(true);
}

void LiveFeed::wakeIfUrgent(bool urgent)
{
    // One wake-up until the server takes what came: a flapping link wakes it no more often
    // than it takes.
    if (urgent && wake_ && !woken_.exchange(true)) wake_();
}

LiveFeed::News LiveFeed::take()
{
    News news;
    {
        std::lock_guard lock(mutex_);
        // news.state starts empty, so the swap also clears state_ and a state is handed over once.
        news.state.swap(state_);
        news.points.assign(points_.begin(), points_.end());
        points_.clear();
        news.log.assign(std::make_move_iterator(log_.begin()), std::make_move_iterator(log_.end()));
        log_.clear();
        news.lost = std::exchange(lost_, 0);
        news.urgent = std::exchange(urgent_, false);
        // Cleared with the queues, so the next urgent post wakes the server again.
        woken_ = false;
    }
    return news;
}

} // namespace sub
