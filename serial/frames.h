#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sub {

// The frame sendhexH writes for `hex`: one byte a character pair (an odd last character
// is ignored), then the checksum, the low 8 bits of the sum of bytes 2 to 6. Bytes past
// the seventh are sent but not summed. A text of fewer than 12 characters has no byte 6
// to sum and gives no frame (empty).
std::vector<std::uint8_t> checksummedFrame(std::string_view hex);

// The bytes sendhex writes for `hex`: one a character pair, no checksum. Fewer than 2
// characters give nothing.
std::vector<std::uint8_t> rawFrame(std::string_view hex);

} // namespace sub
