// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/deadlineclock.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace sub {
namespace {

class MachineDeadlines final : public DeadlineClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    int pollUntil(std::span<pollfd> fds, TimePoint deadline) const override
    {
        // Rounded up: with 0.4 ms left, rounding down would give poll() 0 and the caller would
        // spin until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now()).count();
        // A past deadline becomes 0, an immediate look; a negative timeout would make poll() wait
        // without limit.
        const int timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // A signal counts as nothing ready, so the caller checks the time and waits again.
        return ready < 0 && errno == EINTR ? 0 : ready;
    }
};

} // namespace

const DeadlineClock& machineDeadlines()
{
    static const MachineDeadlines clock;
    return clock;
}

} // namespace sub
