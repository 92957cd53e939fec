// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/selftestresults.h"

#include <utility>

namespace sub {

// Turns self-test result records into status-log entries and brings each self-test to a verdict.
// start() arms the wait, onResult() logs a motor's first answer, and tick() declares failure once
// the wait runs out. Completing the set in onResult() clears waitingSince_, which keeps tick()
// from declaring failure. A late answer only sets verdictDue_, so tick() has to follow the tick's
// records.
std::string motorPassedText(int motor)
{
    return "电机" + std::to_string(motor) + "自检成功！";
}

std::string motorSilentText(int motor)
{
    return "电机" + std::to_string(motor) + "自检无应答";
}

std::string motorLateText(int motor)
{
    return motorPassedText(motor) + "（应答迟到）";
}

std::string SelfTestResults::failureVerdict() const
{
    const auto motors = [this](bool late, const char* what) {
        std::string named;
        for (int motor = 1; motor <= kMotorCount; ++motor) {
            const std::size_t bit = static_cast<std::size_t>(motor - 1);
            // A late motor has its bit in both sets, so it is named as late and not as silent.
            if (late ? !late_.test(bit) : logged_.test(bit)) continue;
            named += (named.empty() ? "电机" : "、电机") + std::to_string(motor);
        }
        return named.empty() ? named : named + what;
    };
    const std::string late = motors(true, "应答迟到"), silent = motors(false, "无应答");
    const std::string both = late.empty() || silent.empty() ? late + silent : late + "，" + silent;
    return std::string(kSystemFailed) + "（" + both + "）";
}

void SelfTestResults::start(StreamPosition position, TimePoint now)
{
    log_.replace(kSelfTestHeading);
    logged_.reset();
    late_.reset();
    countsFrom_ = position;
    waitingSince_ = now;
    // Clearing verdictDue_ also drops a verdict still owed to the previous self-test.
    failed_ = verdictDue_ = false;
}

void SelfTestResults::onResult(const Record& record, StreamPosition at)
{
    if (quiet_ || at < countsFrom_ || record.id != kSelfTestResultId) return;
    const int motor = record.lowByte();
    // The range check comes first: motor 0 would wrap to a huge index, and bitset's test() would
    // throw.
    if (motor < 1 || motor > kMotorCount || logged(motor)) return;

    logged_.set(static_cast<std::size_t>(motor - 1));
    // Returning here keeps a late eighth answer from reaching the system-passed entry.
    if (failed_) {
        late_.set(static_cast<std::size_t>(motor - 1));
        verdictDue_ = true;
        log_.append(motorLateText(motor));
        return;
    }
    std::string entry = motorPassedText(motor);
    // Only the motor that completes the set declares the whole system passed; no motor is
    // logged twice, so this happens once, and never after the self-test was found failed.
    if (logged_.all()) {
        waitingSince_.reset();
        entry += kSystemPassed;
    }
    log_.append(entry);
}

void SelfTestResults::tick(TimePoint now)
{
    // The late answers of a tick, however many, are followed by one verdict.
    if (std::exchange(verdictDue_, false)) log_.append(failureVerdict());
    // A wait of exactly kAnswerWait counts as over.
    if (!waitingSince_ || now - *waitingSince_ < kAnswerWait) return;
    waitingSince_.reset();
    failed_ = true;
    for (int motor = 1; motor <= kMotorCount; ++motor)
        if (!logged(motor)) log_.append(motorSilentText(motor));
    log_.append(failureVerdict());
}

} // namespace sub
