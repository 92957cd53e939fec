// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/reconnection.h"

namespace sub {

void Reconnection::lineLost(TimePoint now)
{
    if (away()) return;
    log_.append(kLostText);
    nextTry_ = now + kRetryInterval;
}

bool Reconnection::retryIfDue(TimePoint now)
{
    if (!nextTry_ || now < *nextTry_) return false;
    if (!reopen_()) {
        // Keep the half-second beat; after a stall, start it again from now rather than
        // trying several times at once.
        *nextTry_ += kRetryInterval;
        if (*nextTry_ <= now) *nextTry_ = now + kRetryInterval;
        return false;
    }
    nextTry_.reset();
    log_.append(kBackText);
    return true;
}

bool Reconnection::refusesCommand()
{
    if (!away()) return false;
    log_.append(kRefusedText);
    return true;
}

} // namespace sub
