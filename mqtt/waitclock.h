// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <span>

struct pollfd;

namespace sub {

// The clock the publishing thread's deadlines and waits are on: the machine's steady clock,
// or a test's, which moves only when the test moves it. Every wait of that thread is a poll,
// which also watches jumpFd(), so that a wait ends as soon as a test's clock passes its
// deadline and never takes the real time the deadline stands for.
class WaitClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~WaitClock() = default;
    virtual TimePoint now() const = 0;
    // Readable when the clock has jumped (the test moved it), -1 for a clock that runs. A
    // wait that saw it readable calls noticed() before it looks at now() again.
    virtual int jumpFd() const { return -1; }
    virtual void noticed() const {}
    // How long a poll() may wait to be back at `deadline`, in its milliseconds: -1 (until
    // something happens) on a clock that only jumps.
    virtual int pollTimeout(TimePoint deadline) const;
};

// The machine's steady clock.
const WaitClock& machineClock();

// poll() on `fds` until one of them is ready, `deadline` has passed on `clock` or the clock
// has jumped: poll()'s count, 0 when none is ready (then the caller looks at the time), -1
// with errno on a failure other than EINTR.
int pollUntil(std::span<pollfd> fds, const WaitClock& clock, WaitClock::TimePoint deadline);

} // namespace sub
