// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/reconnection.h"

#include <algorithm>

namespace sub {

void Reconnection::lineLost(TimePoint now)
{
    switch (state_) {
    case State::Away: return; // the same loss, told again
    case State::Up:
        log_.append(kLostText);
        interval_ = kRetryInterval;
        break;
    case State::Opened:
        // It opened and went again before it carried anything: still the same outage.
        interval_ = std::min(interval_ * 2, kLongestRetry);
        break;
    }
    state_ = State::Away;
    nextTry_ = now + interval_;
}

bool Reconnection::retryIfDue(TimePoint now)
{
    if (state_ != State::Away || now < nextTry_) return false;
    if (!reopen_()) {
        // Keep the beat; after a stall, start it again from now rather than trying several
        // times at once.
        nextTry_ += interval_;
        if (nextTry_ <= now) nextTry_ = now + interval_;
        return false;
    }
    state_ = State::Opened;
    openedAt_ = now;
    return true;
}

void Reconnection::tick(bool carriedBytes, TimePoint now)
{
    if (state_ != State::Opened || (!carriedBytes && now - openedAt_ < kProbation)) return;
    state_ = State::Up;
    log_.append(kBackText);
}

bool Reconnection::refusesCommand()
{
    if (!away()) return false;
    log_.append(kRefusedText);
    return true;
}

} // namespace sub
