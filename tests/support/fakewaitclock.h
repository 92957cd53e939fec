// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mqtt/waitclock.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

// The publishing thread's clock in a test: it moves only when the test moves it (from any
// thread), and then every wait of the publishing thread looks at it again. A deadline still
// ahead waits for the test, never for the real time it stands for.
class FakeWaitClock final : public sub::WaitClock {
public:
    FakeWaitClock() = default;
    ~FakeWaitClock() override { ::close(jumped_); }
    FakeWaitClock(const FakeWaitClock&) = delete;
    FakeWaitClock& operator=(const FakeWaitClock&) = delete;

    TimePoint now() const override { return TimePoint(std::chrono::nanoseconds(nanoseconds_.load())); }
    int jumpFd() const override { return jumped_; }
    void noticed() const override
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(jumped_, &count, sizeof count);
    }
    int pollTimeout(TimePoint deadline) const override { return deadline <= now() ? 0 : -1; }

    void advance(std::chrono::nanoseconds by)
    {
        nanoseconds_ += by.count();
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(jumped_, &one, sizeof one);
    }

private:
    // An hour in, as the run's fake clock starts.
    std::atomic<std::int64_t> nanoseconds_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
    const int jumped_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
};
