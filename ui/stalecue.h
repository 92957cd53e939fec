// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace sub {

// What a screen reader says, in every window, of a value more than a second old.
inline constexpr const char* kStaleDescription = "超过1秒未更新";

} // namespace sub
