// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/deadlineclock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

// The deadlines of a thread of its own (the publishing thread) in a test: its clock moves
// only when the test moves it, from the test's thread, and each wait of that thread looks at
// its deadline again whenever it does. A deadline still ahead waits for the test, never for
// the real time it stands for, and never passes while the test plays the other side slowly.
// (The run's FakeClock passes a wait's time at once instead: its waits are the tick's own.)
class FakeWaitClock final : public sub::DeadlineClock {
public:
    FakeWaitClock() = default;
    ~FakeWaitClock() override { ::close(moved_); }
    FakeWaitClock(const FakeWaitClock&) = delete;
    FakeWaitClock& operator=(const FakeWaitClock&) = delete;

    TimePoint now() const override { return TimePoint(std::chrono::nanoseconds(nanoseconds_.load())); }
    int pollUntil(std::span<pollfd> fds, TimePoint deadline) const override
    {
        std::array<pollfd, 8> all{};
        const std::size_t n = std::min(fds.size(), all.size() - 1);
        std::copy_n(fds.begin(), n, all.begin());
        all[n] = {moved_, POLLIN, 0};
        const int ready = ::poll(all.data(), n + 1, deadline <= now() ? 0 : -1);
        if (ready < 0) return errno == EINTR ? 0 : -1;
        std::copy_n(all.begin(), n, fds.begin());
        if (ready <= 0 || !(all[n].revents & POLLIN)) return ready;
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(moved_, &count, sizeof count);
        return ready - 1;
    }

    void advance(std::chrono::nanoseconds by)
    {
        nanoseconds_ += by.count();
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(moved_, &one, sizeof one);
    }

private:
    // An hour in, as the run's fake clock starts.
    std::atomic<std::int64_t> nanoseconds_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
    const int moved_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
};
