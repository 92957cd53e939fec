#include "serial/frames.h"

#include "serial/hextext.h"

namespace sub {

std::vector<std::uint8_t> rawFrame(std::string_view hex)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2 + 1);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(hexPair(hex[i], hex[i + 1]));
    return bytes;
}

std::vector<std::uint8_t> checksummedFrame(std::string_view hex)
{
    if (hex.size() < 12) return {};
    std::vector<std::uint8_t> frame = rawFrame(hex);
    // With 12 or 13 characters the checksum takes the place of byte 6, which is still 0
    // while the sum is taken: the sum then covers bytes 2 to 5 only.
    unsigned sum = 0;
    for (std::size_t i = 2; i <= 6 && i < frame.size(); ++i) sum += frame[i];
    frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return frame;
}

} // namespace sub
