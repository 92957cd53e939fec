// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/record.h"

#include <random>

namespace subsim {

// What a poor tether does to the bytes the vehicle sends: each byte, with probability p / 3
// each, has one bit flipped, is lost, or has a random byte put in before it. The console's
// tests feed the same model.
sub::Bytes addNoise(const sub::Bytes& in, double p, std::mt19937& rng);

} // namespace subsim
