// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/waitclock.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace sub {
namespace {

class MachineClock final : public WaitClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

int WaitClock::pollTimeout(TimePoint deadline) const
{
    // A negative timeout makes poll() wait without limit.
    if (deadline == TimePoint::max()) return -1;
    // Rounded up: 0.3 ms left gives 1, where 0 would return early and have the caller spin.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

const WaitClock& machineClock()
{
    static const MachineClock clock;
    return clock;
}

int pollUntil(std::span<pollfd> fds, const WaitClock& clock, WaitClock::TimePoint deadline)
{
    // The console's waits watch at most a handful of descriptors.
    std::array<pollfd, 8> all{};
    // The last slot is kept for the clock's own descriptor, which wakes the wait when the clock
    // jumps.
    const std::size_t n = std::min(fds.size(), all.size() - 1);
    std::copy_n(fds.begin(), n, all.begin());
    all[n] = {clock.jumpFd(), POLLIN, 0};
    const int ready = ::poll(all.data(), n + 1, clock.pollTimeout(deadline));
    // A signal reads as nothing ready, and the caller's revents stay as they were.
    if (ready < 0) return errno == EINTR ? 0 : -1;
    for (std::size_t i = 0; i < n; ++i) fds[i].revents = all[i].revents;
    if (all[n].revents & POLLIN) {
        clock.noticed();
        // The clock's descriptor was counted in `ready`, but it is not one of the caller's.
        return ready - 1;
    }
    return ready;
}

} // namespace sub
