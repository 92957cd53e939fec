// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/record.h"
#include "telemetry/statuslog.h"

#include <bitset>
#include <string>
#include <string_view>

namespace sub {

inline constexpr std::string_view kSelfTestHeading = "系统自检:";
inline constexpr std::string_view kSystemPassed = "系统自检成功！！";

// "电机N自检成功！", the log's entry for motor N passing.
std::string motorPassedText(int motor);

// The results of the self-test in the status log. A result record (id 10, motor 01 to 08 in
// its low byte) logs that motor once; the motor that completes the set of eight also logs
// that the whole system passed. Which motors are in the log is kept here, not searched for
// in the log's text: nothing else writes a motor's result there.
class SelfTestResults {
public:
    explicit SelfTestResults(StatusLog& log) : log_(log) {}

    // The self-test button: a fresh log. Results that began in the stream before `now`
    // answer an earlier self-test and are not counted.
    void start(StreamPosition now);

    // A kind-85 record that begins at stream position `at`.
    void onResult(const Record& record, StreamPosition at);

private:
    bool logged(int motor) const { return logged_.test(static_cast<std::size_t>(motor - 1)); }

    StatusLog& log_;
    std::bitset<kMotorCount> logged_;
    StreamPosition countsFrom_ = 0;
};

} // namespace sub
