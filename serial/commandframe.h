// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace sub {

// A command to the vehicle: the frame head, a command code, a 16-bit payload low byte
// first, and a checksum.
using CommandFrame = std::array<std::uint8_t, 8>;

inline constexpr std::array<std::uint8_t, 4> kFrameHead{0xB3, 0x8F, 0x10, 0x80};

// The commands the vehicle knows; the console, the simulator and the tests name them so.
enum class CommandCode : std::uint8_t {
    SelfTest = 0x05,
    TargetDepth = 0x06,
};

// The command a frame's code byte names; empty for a code the vehicle does not know. A code
// added above and not here is a build error (-Werror=switch), as in every switch over them.
constexpr std::optional<CommandCode> commandCodeOf(std::uint8_t code)
{
    switch (static_cast<CommandCode>(code)) {
    case CommandCode::SelfTest:
    case CommandCode::TargetDepth:
        return static_cast<CommandCode>(code);
    }
    return std::nullopt;
}

// The low 8 bits of the sum of bytes 2 to 6: the last two bytes of the head, the code and
// the payload. The first two head bytes are not summed.
std::uint8_t frameChecksum(std::span<const std::uint8_t, 7> firstSeven);

CommandFrame commandFrame(CommandCode code, std::uint16_t payload);

// B3 8F 10 80 05 00 00 95.
CommandFrame selfTestFrame();
// The depth value (metres times 20, 0 to 1200) as the payload.
CommandFrame targetDepthFrame(int depthValue);

} // namespace sub
