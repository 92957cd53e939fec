// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sub {

using Bytes = std::vector<std::uint8_t>;

// The synchronised stream begins behind this marker.
inline constexpr std::array<std::uint8_t, 3> kStreamMarker{0xB3, 0x8F, 0x80};

// Where a byte stands in the synchronised stream: bytes counted from the marker's first.
using StreamPosition = std::uint64_t;

enum class RecordKind : std::uint8_t {
    SelfTestResult = 0x85,
    TargetDepth = 0x86,
    Measurement = 0x87,
};

// The kind a kind byte names; empty for a byte that names none. A kind added above and not
// here is a build error (-Werror=switch), as it is in every switch over the kinds.
constexpr std::optional<RecordKind> recordKindOf(std::uint8_t byte)
{
    switch (static_cast<RecordKind>(byte)) {
    case RecordKind::SelfTestResult:
    case RecordKind::TargetDepth:
    case RecordKind::Measurement:
        return static_cast<RecordKind>(byte);
    }
    return std::nullopt;
}

// A telemetry record as the vehicle sends it: id, kind, then a 16-bit value low byte first.
// The kind byte may be any value; only the three above mean something.
struct Record {
    static constexpr std::size_t kSize = 4;

    std::uint8_t id = 0;
    RecordKind kind{};
    std::uint16_t value = 0;

    static constexpr Record parse(std::span<const std::uint8_t, kSize> bytes)
    {
        return {bytes[0], static_cast<RecordKind>(bytes[1]),
                static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8))};
    }

    constexpr std::array<std::uint8_t, kSize> bytes() const
    {
        return {id, static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(value & 0xFF),
                static_cast<std::uint8_t>(value >> 8)};
    }

    void appendTo(Bytes& out) const
    {
        const auto b = bytes();
        out.insert(out.end(), b.begin(), b.end());
    }

    constexpr std::uint8_t lowByte() const { return static_cast<std::uint8_t>(value & 0xFF); }
};

// The sender of self-test results. Which ids carry which field is the field table's
// (telemetry/fieldtable.h).
inline constexpr std::uint8_t kSelfTestResultId = 0x10;

} // namespace sub
