#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sub {

// Hex text: each byte as two upper-case hex digits, no separators. Commands are built in
// it and the received stream is kept in it.

// Appends the hex text of `bytes` to `out`.
void appendHex(std::string& out, std::span<const std::uint8_t> bytes);

// The byte written by two hex digits. A pair that is not two hex digits reads as the value
// of its leading hex digits: G1 reads 0, 1G reads 1.
std::uint8_t hexPair(char high, char low);

} // namespace sub
