// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sub {

// The rules of the target-depth entry, apart from the window.

inline constexpr int kMaxDepthValue = 1200; // 60 m in steps of 0.05 m

// Whether a typed character may enter the entry: the ten digits and the point. Backspace
// passes too: it is an edit, not a character of the entry.
bool entryAcceptsKey(char32_t character);

// What a paste or drop puts into the entry: the text without surrounding white space when
// the rest is digits and points only; nothing when it holds anything else (a comma, a
// letter, a full-width digit), so that a pasted value never becomes another depth.
std::optional<std::string> acceptedPaste(std::string_view text);

// The entry, trimmed of spaces, read as a decimal number from its start (digits, at most
// one point, digits; no digit at all reads 0): "." -> 0, "1.2.3" -> 1.2, ".5" -> 0.5.
double readDepth(std::string_view entry);

// The depth value of the entry: metres times 20, rounded to the nearest whole number with
// ties to even; empty when it is beyond 60 m (above 1200).
std::optional<int> depthValue(std::string_view entry);

} // namespace sub
