// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <span>

struct pollfd;

namespace sub {

// The clock a port's deadlines are on (a connection's, a full buffer's), and the one way such
// a port waits: for descriptors, until a deadline on that clock. The machine's is its steady
// clock and poll(2); a test's passes the time a wait would take instead of taking it, so that
// a deadline of seconds costs the test none.
class DeadlineClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~DeadlineClock() = default;
    virtual TimePoint now() const = 0;
    // Until one of `fds` is ready or `deadline` has come: poll()'s count, 0 when none is ready
    // (the caller then looks at the time), -1 with errno on a failure other than EINTR.
    virtual int pollUntil(std::span<pollfd> fds, TimePoint deadline) const = 0;
};

// The machine's steady clock, and poll() waiting for as long as the deadline is away.
const DeadlineClock& machineDeadlines();

} // namespace sub
