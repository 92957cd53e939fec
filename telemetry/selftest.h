#pragma once

#include "serial/commandlink.h"
#include "telemetry/display.h"
#include "telemetry/receivepoll.h"

#include <string_view>

namespace sub {

inline constexpr std::string_view kSelfTestHeading = "系统自检:";
inline constexpr std::string_view kSystemPassed = "系统自检成功！！";

// A whole kind-85 record: id 10 and a motor number 01 to 08 report that motor passed.
// Its result is appended to the status log `log` unless the log already holds it;
// whichever motor completes the set of eight in the log also appends "系统自检成功！！".
// True when it appended.
bool selfTestRecord(std::string& log, std::string_view record);

// The self-test button: a fresh log, results already in the stream buffer set aside as
// the previous self-test's, then the command (which holds the thread for its pause).
void startSelfTest(Display& display, ReceivePoll& poll, CommandLink& link);

} // namespace sub
