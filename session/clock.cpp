// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/clock.h"

#include <ctime>

namespace sub {

// Builds a TimePoint from the boot-time clock's seconds and nanoseconds; compare it only with
// others from here, as steady_clock::now() stops during sleep on Linux.
TimePoint SystemClock::now()
{
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    return TimePoint(std::chrono::duration_cast<SteadyClock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                      std::chrono::nanoseconds(t.tv_nsec)));
}

} // namespace sub
