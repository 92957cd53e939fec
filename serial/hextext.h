// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sub {

// Bytes as two upper-case hex digits each, no separators: B3 8F 80 -> "B38F80". How frames
// and streams are written in logs.
std::string hexText(std::span<const std::uint8_t> bytes);

} // namespace sub
