// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/commandframe.h"

#include <numeric>

namespace sub {

// Both named commands go through commandFrame, which fills the head, code and payload and then has
// frameChecksum sum the bytes from the third on.
std::uint8_t frameChecksum(std::span<const std::uint8_t, 7> firstSeven)
{
    const auto summed = firstSeven.subspan<2>();
    return static_cast<std::uint8_t>(std::accumulate(summed.begin(), summed.end(), 0u) & 0xFF);
}

CommandFrame commandFrame(CommandCode code, std::uint16_t payload)
{
    CommandFrame frame{};
    std::copy(kFrameHead.begin(), kFrameHead.end(), frame.begin());
    frame[4] = static_cast<std::uint8_t>(code);
    // A depth value of 1200 (0x04B0) goes out as B0 04.
    frame[5] = static_cast<std::uint8_t>(payload & 0xFF);
    frame[6] = static_cast<std::uint8_t>(payload >> 8);
    // Must come after the code and payload are set, since it sums them: code 06 with B0 04 adds up
    // to 0x14A, kept as 4A.
    frame[7] = frameChecksum(std::span(frame).first<7>());
    return frame;
}

CommandFrame selfTestFrame() { return commandFrame(CommandCode::SelfTest, 0); }

CommandFrame targetDepthFrame(int depthValue)
{
    return commandFrame(CommandCode::TargetDepth, static_cast<std::uint16_t>(depthValue));
}

} // namespace sub
