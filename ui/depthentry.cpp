/*
 * Decides which characters may enter a depth entry and turns its text into whole steps, 20 to the
 * unit. The key test and the text filter let in the same digits and full stop; backspace passes
 * the key test only. Reading skips leading spaces and stops at the first character that does not
 * fit: "1.2.3" reads as 1.2, and text without digits as 0.
 */
#include "ui/depthentry.h"

#include <cmath>
#include <charconv>

namespace sub {
namespace {

bool isDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

} // namespace

bool entryAcceptsKey(char32_t character)
{
    return isDigit(character) || character == U'.' || character == U'\b';
}

std::string entryFilter(std::string_view text)
{
    std::string kept;
    for (char c : text)
        if (isDigit(static_cast<unsigned char>(c)) || c == '.') kept += c;
    return kept;
}

double readDepth(std::string_view entry)
{
    const std::size_t first = entry.find_first_not_of(' ');
    if (first == std::string_view::npos) return 0;
    entry.remove_prefix(first);

    std::size_t end = 0;
    bool digits = false;
    while (end < entry.size() && isDigit(static_cast<unsigned char>(entry[end]))) ++end, digits = true;
    if (end < entry.size() && entry[end] == '.') {
        ++end;
        while (end < entry.size() && isDigit(static_cast<unsigned char>(entry[end]))) ++end, digits = true;
    }
    if (!digits) return 0;
    // from_chars reads the digits as the nearest double, whatever the process's locale.
    double value = 0;
    const auto [ptr, ec] = std::from_chars(entry.data(), entry.data() + end, value);
    if (ec == std::errc::result_out_of_range) return HUGE_VAL;
    return value;
}

std::optional<int> depthValue(std::string_view entry)
{
    // nearbyint rounds in the default mode, to nearest with ties to even: 2.5 -> 2.
    const double steps = std::nearbyint(readDepth(entry) * 20);
    // An entry of 1.23 gives 24.6, so 25 steps. Infinity fails this test too, and so never reaches
    // the cast to int.
    if (!(steps <= kMaxDepthValue)) return std::nullopt;
    return static_cast<int>(steps);
}

} // namespace sub
