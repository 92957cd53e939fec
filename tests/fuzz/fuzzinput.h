// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the fuzzer reads its input: a run of operations, each starting with one byte k.
//   k = 0x00         a tick with nothing read
//   k = 0x01         the self-test button
//   k = 0x02         an operator's entry: the next byte n, then n bytes of text, which the
//                    target-depth dialog takes into the status log
//   k = 0xFF         254 bytes that arrive, no tick yet (for reads larger than one op)
//   otherwise        k - 1 bytes that arrive, then a tick that reads everything pending
// An operation cut short by the end of the input takes what is there.
namespace fuzzinput {
inline constexpr unsigned char kTick = 0x00;
inline constexpr unsigned char kPress = 0x01;
inline constexpr unsigned char kEntry = 0x02;
inline constexpr unsigned char kMore = 0xFF;
inline constexpr unsigned kMoreBytes = 254;
} // namespace fuzzinput
