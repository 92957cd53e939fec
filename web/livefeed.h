// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "web/livestate.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace sub {

// What the run's ticks hand to the page's server, which takes it on its own thread a few
// times a second. The tick never waits for the server: it holds the lock only to copy a state
// and a tick's readings in, and what the server has not taken yet is bounded, the oldest
// readings and entries going first.
class LiveFeed {
public:
    // A minute of every field at ten readings a second, and a minute of a busy log.
    static constexpr std::size_t kMostPoints = 6000;
    static constexpr std::size_t kMostEntries = 100;

    struct News {
        std::optional<LiveState> state; // the newest, when any came
        std::vector<LivePoint> points;  // in order
        std::vector<LiveLogEntry> log;  // in order
        std::size_t lost = 0;           // readings and entries that did not fit
        bool urgent = false;            // something the page greys or says changed
    };

    // Called on the ticks' thread, at most once until the next take(), when something urgent
    // comes: a wake-up for the server, which must not block.
    void setWake(std::function<void()> wake) { wake_ = std::move(wake); }

    // A tick's state and its readings; `urgent` when a field went stale or fresh, or the link
    // or the run changed.
    void post(const LiveState& state, std::span<const LivePoint> points, bool urgent);
    void postLog(LiveLogEntry entry);

    News take();

private:
    void wakeIfUrgent(bool urgent);

    std::mutex mutex_;
    std::optional<LiveState> state_;
    std::deque<LivePoint> points_;
    std::deque<LiveLogEntry> log_;
    std::size_t lost_ = 0;
    bool urgent_ = false;
    std::atomic<bool> woken_{false};
    std::function<void()> wake_;
};

} // namespace sub
