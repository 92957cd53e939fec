// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/selftestresults.h"

namespace sub {

std::string motorPassedText(int motor)
{
    return "电机" + std::to_string(motor) + "自检成功！";
}

void SelfTestResults::start(StreamPosition now)
{
    log_.replace(kSelfTestHeading);
    logged_.reset();
    countsFrom_ = now;
}

void SelfTestResults::onResult(const Record& record, StreamPosition at)
{
    if (at < countsFrom_ || record.id != kSelfTestResultId) return;
    const int motor = record.lowByte();
    if (motor < 1 || motor > kMotorCount || logged(motor)) return;

    logged_.set(static_cast<std::size_t>(motor - 1));
    std::string entry = motorPassedText(motor);
    // Only the motor that completes the set declares the whole system passed; no motor is
    // logged twice, so this happens once.
    if (logged_.all()) entry += kSystemPassed;
    log_.append(entry);
}

} // namespace sub
