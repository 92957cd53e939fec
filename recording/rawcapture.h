// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sub {

// The raw capture of a run, as text: a heading line, a comment saying when the run started,
// then one line for each read that brought bytes: the milliseconds since the start, a space,
// and the bytes as hex text.
//   # subconsole raw capture 1
//   # started 2026-12-22T18:52:27.123+01:00
//   100 B38F80018784030287EE02
//   200 0387EE02...
// Lines starting with "#" are comments.
inline constexpr std::string_view kRawCaptureHeading = "# subconsole raw capture 1";
inline constexpr std::string_view kRawCaptureStartedComment = "# started ";
// What every heading starts with, whatever the format's version.
inline constexpr std::string_view kRawCaptureHeadingStem = "# subconsole raw capture ";

// A read is at most a port's buffer (1024 bytes, 2048 hex digits); this leaves room for a
// larger buffer and still keeps a file that is not a capture (/dev/zero) from filling memory.
inline constexpr std::size_t kMostCaptureLineLength = 8192;
// A week: far beyond any battery, and a time beyond it is damage, not a dive.
inline constexpr std::int64_t kMostCaptureMs = 7LL * 24 * 3600 * 1000;

struct CapturedRead {
    std::int64_t ms = 0;
    std::vector<std::uint8_t> bytes;

    friend bool operator==(const CapturedRead&, const CapturedRead&) = default;
};

std::string rawCaptureLine(std::int64_t ms, std::span<const std::uint8_t> bytes);

// One line of a capture (without its line end), taken apart: a read, a comment or empty
// line, or damage with what is wrong with it.
struct CaptureLine {
    enum class Kind { Read, Comment, Damaged };
    Kind kind = Kind::Comment;
    CapturedRead read;
    std::string damage;
};
CaptureLine classifyCaptureLine(std::string_view line);

// A line of a capture; nothing for a comment, an empty line or a damaged one.
std::optional<CapturedRead> parseRawCaptureLine(std::string_view line);

} // namespace sub
