// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sub {

// The raw capture of a run, as text: a heading line, then one line for each read that
// brought bytes: the milliseconds since the start, a space, and the bytes as hex text.
//   # subconsole raw capture 1
//   100 B38F80018784030287EE02
//   200 0387EE02...
// Lines starting with "#" are comments.
inline constexpr std::string_view kRawCaptureHeading = "# subconsole raw capture 1";

struct CapturedRead {
    std::int64_t ms = 0;
    std::vector<std::uint8_t> bytes;
};

std::string rawCaptureLine(std::int64_t ms, std::span<const std::uint8_t> bytes);

// A line of a capture; nothing for a comment, an empty line or a damaged one.
std::optional<CapturedRead> parseRawCaptureLine(std::string_view line);

} // namespace sub
