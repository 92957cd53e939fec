#include "telemetry/selftest.h"

#include <string>

namespace sub {
namespace {

// The log's text for a passed motor is its search text followed by "！".
std::string searchText(int motor)
{
    std::string text = "电机";
    text += static_cast<char>('0' + motor);
    text += "自检成功";
    return text;
}

const std::array<std::string, 8>& searchTexts()
{
    static const std::array<std::string, 8> texts = [] {
        std::array<std::string, 8> t;
        for (int m = 1; m <= 8; ++m) t[m - 1] = searchText(m);
        return t;
    }();
    return texts;
}

} // namespace

bool ResultLog::holds(int motor)
{
    signed char& known = holds_[motor];
    if (known == 0) known = text_.find(searchTexts()[motor - 1]) != std::string::npos ? 1 : -1;
    return known > 0;
}

bool ResultLog::add(std::string_view record)
{
    if (record.substr(0, 2) != "10") return false;
    const std::string_view motorDigits = record.substr(4, 2);
    if (motorDigits[0] != '0' || motorDigits[1] < '1' || motorDigits[1] > '8') return false;
    const int motor = motorDigits[1] - '0';
    if (holds(motor)) return false;

    text_ += searchTexts()[motor - 1];
    text_ += "！";
    holds_[motor] = 1;
    // Only the motor that completes the set declares the whole system passed; once all
    // eight are in the log no further motor is appended, so this happens once.
    bool all = true;
    for (int m = 1; m <= 8 && all; ++m) all = holds(m);
    if (all) text_ += kSystemPassed;
    return true;
}

void startSelfTest(Display& display, ReceivePoll& poll, CommandLink& link)
{
    display.setLog(kSelfTestHeading);
    poll.markSelfTest();
    link.sendhexH(kSelfTestCommand);
}

} // namespace sub
