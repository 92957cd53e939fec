// SPDX-License-Identifier: GPL-3.0-or-later
#include "linenoise.h"

namespace subsim {

sub::Bytes addNoise(const sub::Bytes& in, double p, std::mt19937& rng)
{
    if (p <= 0) return in;
    std::uniform_real_distribution<double> chance(0, 1);
    std::uniform_int_distribution<int> byte(0, 255);
    sub::Bytes out;
    out.reserve(in.size() + 4);
    for (std::uint8_t b : in) {
        const double r = chance(rng);
        if (r < p / 3) {
            out.push_back(std::uint8_t(b ^ (1 << (byte(rng) % 8))));
        } else if (r < 2 * p / 3) {
            continue;
        } else if (r < p) {
            out.push_back(std::uint8_t(byte(rng)));
            out.push_back(b);
        } else {
            out.push_back(b);
        }
    }
    return out;
}

} // namespace subsim
