// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/selftestresults.h"

namespace sub {

std::string motorPassedText(int motor)
{
    return "电机" + std::to_string(motor) + "自检成功！";
}

std::string motorSilentText(int motor)
{
    return "电机" + std::to_string(motor) + "自检无应答";
}

void SelfTestResults::start(StreamPosition position, TimePoint now)
{
    log_.replace(kSelfTestHeading);
    logged_.reset();
    countsFrom_ = position;
    waitingSince_ = now;
    failed_ = false;
}

void SelfTestResults::onResult(const Record& record, StreamPosition at)
{
    if (quiet_ || at < countsFrom_ || record.id != kSelfTestResultId) return;
    const int motor = record.lowByte();
    if (motor < 1 || motor > kMotorCount || logged(motor)) return;

    logged_.set(static_cast<std::size_t>(motor - 1));
    std::string entry = motorPassedText(motor);
    // Only the motor that completes the set declares the whole system passed; no motor is
    // logged twice, so this happens once, and never after the self-test was found failed.
    if (logged_.all()) {
        waitingSince_.reset();
        if (!failed_) entry += kSystemPassed;
    }
    log_.append(entry);
}

void SelfTestResults::tick(TimePoint now)
{
    if (!waitingSince_ || now - *waitingSince_ < kAnswerWait) return;
    waitingSince_.reset();
    failed_ = true;
    for (int motor = 1; motor <= kMotorCount; ++motor)
        if (!logged(motor)) log_.append(motorSilentText(motor));
    log_.append(kSystemFailed);
}

} // namespace sub
