// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/depthentry.h"

#include <charconv>
#include <cmath>

namespace sub {
namespace {

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

bool entryAcceptsKey(char32_t character)
{
    return isDigit(character) || character == U'.' || character == U'\b';
}

std::optional<std::string> acceptedPaste(std::string_view text)
{
    static constexpr std::string_view kSpace = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    for (const char c : text)
        if (!isDigit(c) && c != '.') return std::nullopt;
    return std::string(text);
}

double readDepth(std::string_view entry)
{
    const std::size_t first = entry.find_first_not_of(' ');
    if (first == std::string_view::npos) return 0;
    entry.remove_prefix(first);

    std::size_t end = 0;
    bool digits = false;
    bool wholeIsZero = true;
    while (end < entry.size() && isDigit(entry[end])) {
        wholeIsZero = wholeIsZero && entry[end] == '0';
        ++end, digits = true;
    }
    if (end < entry.size() && entry[end] == '.') {
        ++end;
        while (end < entry.size() && isDigit(entry[end])) ++end, digits = true;
    }
    if (!digits) return 0;
    // from_chars reads the digits as the nearest double, whatever the process's locale.
    double value = 0;
    const auto [ptr, ec] = std::from_chars(entry.data(), entry.data() + end, value);
    // Out of range both ways: below the smallest double (0.000…1) is depth 0, not too deep.
    if (ec == std::errc::result_out_of_range) return wholeIsZero ? 0 : HUGE_VAL;
    return value;
}

std::optional<int> depthValue(std::string_view entry)
{
    // nearbyint rounds in the default mode, to nearest with ties to even: 2.5 -> 2.
    const double steps = std::nearbyint(readDepth(entry) * 20);
    if (!(steps <= kMaxDepthValue)) return std::nullopt;
    return static_cast<int>(steps);
}

} // namespace sub
