// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/rawcapture.h"

#include "serial/hextext.h"

#include <charconv>

namespace sub {
namespace {

// Turns capture lines into text and back. rawCaptureLine() writes one read; classifyCaptureLine()
// takes a line apart and says what is wrong with a damaged one, and parseRawCaptureLine() reduces
// that to a read or nothing. Each line is judged alone, without regard to the time of the line
// before.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

CaptureLine damaged(std::string what) { return {CaptureLine::Kind::Damaged, {}, std::move(what)}; }

} // namespace

// A read without bytes must not come here: the parser calls an empty hex part damage.
std::string rawCaptureLine(std::int64_t ms, std::span<const std::uint8_t> bytes)
{
    return std::to_string(ms) + ' ' + hexText(bytes) + '\n';
}

CaptureLine classifyCaptureLine(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return {};
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return damaged("no space between the time and the bytes");
    CaptureLine result{CaptureLine::Kind::Read, {}, {}};
    CapturedRead& read = result.read;
    const std::string_view time = line.substr(0, space);
    if (!time.empty() && time.front() == '-') return damaged("a negative time");
    const auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), read.ms);
    // The number must fill the whole field: "12x" stops at the x and is refused.
    if (time.empty() || ec == std::errc::invalid_argument || end != time.data() + time.size())
        return damaged("the time is not a number of milliseconds");
    // On overflow from_chars still consumes all the digits and leaves `ms` unset, so the error
    // code has to be checked too. 604800000 passes, 604800001 does not.
    if (ec == std::errc::result_out_of_range || read.ms > kMostCaptureMs) return damaged("a time beyond a week");
    const std::string_view hex = line.substr(space + 1);
    if (hex.empty()) return damaged("no bytes");
    // Also keeps `hex[i + 1]` below within the text.
    if (hex.size() % 2) return damaged("an odd number of hex digits");
    read.bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return damaged("a character that is not a hex digit");
        // "B3" gives 11 * 16 + 3 = 179.
        read.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return result;
}

std::optional<CapturedRead> parseRawCaptureLine(std::string_view line)
{
    CaptureLine parsed = classifyCaptureLine(line);
    if (parsed.kind != CaptureLine::Kind::Read) return std::nullopt;
    return std::move(parsed.read);
}

} // namespace sub
