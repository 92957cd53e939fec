// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/marker.h"

#include "telemetry/formats.h"

#include <charconv>

namespace sub {
namespace {

// Writes the log entry of a mark and reads its number back, both through this one prefix so they
// agree.
constexpr std::string_view kMark = "标记 ";

} // namespace

std::string markText(int number, WallTime at)
{
    return std::string(kMark) + std::to_string(number) + " " + localTimeText(at, "%H:%M:%S");
}

std::optional<int> markOf(std::string_view entry)
{
    if (!entry.starts_with(kMark)) return std::nullopt;
    entry.remove_prefix(kMark.size());
    int number = 0;
    const auto [end, problem] = std::from_chars(entry.data(), entry.data() + entry.size(), number);
    // The number must be followed by a space or nothing: "3 08:14:33" gives 3, "3x" and "0" give
    // nothing.
    if (problem != std::errc{} || number < 1 || (end != entry.data() + entry.size() && *end != ' ')) return std::nullopt;
    return number;
}

} // namespace sub
