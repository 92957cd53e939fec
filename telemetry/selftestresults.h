// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/reading.h"
#include "telemetry/record.h"
#include "telemetry/statuslog.h"

#include <bitset>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sub {

inline constexpr std::string_view kSelfTestHeading = "系统自检:";
inline constexpr std::string_view kSystemPassed = "系统自检成功！！";
inline constexpr std::string_view kSystemFailed = "系统自检失败！！";

// "电机N自检成功！", the log's entry for motor N passing.
std::string motorPassedText(int motor);
// "电机N自检无应答", the log's entry for motor N that did not answer a self-test in time.
std::string motorSilentText(int motor);
// "电机N自检成功！（应答迟到）", the log's entry for motor N passing after the verdict.
std::string motorLateText(int motor);

// The results of the self-test in the status log. A result record (id 10, motor 01 to 08 in
// its low byte) logs that motor once; the motor that completes the set of eight also logs
// that the whole system passed. Which motors are in the log is kept here, not searched for
// in the log's text: nothing else writes a motor's result there.
//
// The vehicle answers a self-test in about a second. A motor that has not answered kAnswerWait
// after the command is named as silent, and the log ends with the system's failure, which
// names them again: without it, a self-test with motors missing would read as a row of
// successes. An answer that comes later still is logged as the success it is, marked late,
// and the verdict follows it again, now naming that motor as late: no system success follows
// a failure, and the last self-test line is a verdict whatever came after it (a display that
// shows the last few entries would otherwise show only late successes).
class SelfTestResults {
public:
    static constexpr std::chrono::milliseconds kAnswerWait{5000};

    explicit SelfTestResults(StatusLog& log) : log_(log) {}

    // The self-test button at `now`: a fresh log. Results that began in the stream before
    // `position` answer an earlier self-test and are not counted.
    void start(StreamPosition position, TimePoint now);

    // A kind-85 record that begins at stream position `at`.
    void onResult(const Record& record, StreamPosition at);
    // After each tick's records: the wait for the answers may be over.
    void tick(TimePoint now);

    // The results go unlogged (a replay that plays the recorded log, which holds them).
    void keepQuiet() { quiet_ = true; }
    // As before the first press (a replay played again from its start); quiet as it was.
    void startOver()
    {
        logged_.reset();
        late_.reset();
        countsFrom_ = 0;
        waitingSince_.reset();
        failed_ = verdictDue_ = false;
    }

private:
    bool logged(int motor) const { return logged_.test(static_cast<std::size_t>(motor - 1)); }
    // "系统自检失败！！（电机5应答迟到，电机3、电机6无应答）".
    std::string failureVerdict() const;

    StatusLog& log_;
    std::bitset<kMotorCount> logged_;
    std::bitset<kMotorCount> late_; // answered after the verdict
    StreamPosition countsFrom_ = 0;
    std::optional<TimePoint> waitingSince_; // a self-test command went out and not all have answered
    bool failed_ = false;                   // the verdict of this self-test was its failure
    bool verdictDue_ = false;               // a late answer was logged in this tick
    bool quiet_ = false;
};

} // namespace sub
