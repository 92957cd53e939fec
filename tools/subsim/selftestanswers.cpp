// SPDX-License-Identifier: GPL-3.0-or-later
#include "selftestanswers.h"

#include "vehicle.h"

namespace subsim {

using sub::Record;
using sub::RecordKind;

// Polling due() yields the records as their times come; start() during a run begins again at motor
// 1.
void SelfTestAnswers::start(double now)
{
    started_ = now;
    next_ = 1;
}

Bytes SelfTestAnswers::due(double now)
{
    Bytes out;
    if (!started_) return out;
    // Motor 3 falls due 0.7 s after the start; a late call catches up.
    while (next_ <= kMotors && now >= *started_ + 0.5 + 0.1 * (next_ - 1)) {
        if (!failing_.count(next_)) Record{sub::kSelfTestResultId, RecordKind::SelfTestResult, std::uint16_t(next_)}.appendTo(out);
        ++next_;
    }
    if (next_ > kMotors) started_.reset();
    return out;
}

} // namespace subsim
