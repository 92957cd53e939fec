// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/hextext.h"

namespace sub {

// Looks up the high digit before the low one, so 0x0A keeps its zero as "0A"; no bytes give an
// empty string.
std::string hexText(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

} // namespace sub
