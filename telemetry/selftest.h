#pragma once

#include "serial/commandlink.h"
#include "telemetry/display.h"
#include "telemetry/receivepoll.h"

#include <array>
#include <string>
#include <string_view>

namespace sub {

inline constexpr std::string_view kSelfTestHeading = "系统自检:";
inline constexpr std::string_view kSystemPassed = "系统自检成功！！";

// The status log as the self-test results of one tick see it. A whole kind-85 record with
// id 10 and a motor number 01 to 08 reports that motor passed: its result is appended
// unless the log already holds it, and whichever motor completes the set of eight in the
// log also appends "系统自检成功！！".
class ResultLog {
public:
    explicit ResultLog(std::string text) : text_(std::move(text)) {}

    // True when the record added to the log.
    bool add(std::string_view record);
    const std::string& text() const { return text_; }

private:
    bool holds(int motor);

    std::string text_;
    // Whether the log holds motor m's result, looked up once: 0 not yet, 1 yes, -1 no.
    std::array<signed char, 9> holds_{};
};

// The self-test button: a fresh log, results already in the stream buffer set aside as
// the previous self-test's, then the command (which holds the thread for its pause).
void startSelfTest(Display& display, ReceivePoll& poll, CommandLink& link);

} // namespace sub
