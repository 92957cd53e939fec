// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace sub {

// What a screen reader says, in every window, of a value more than a second old.
inline constexpr const char* kStaleDescription = "超过1秒未更新";

// ...and of a field whose last few seconds brought a reading that was damaged on the line, with
// the value received and its unit (UTF-8): "收到可疑读数 1315.25 米，未采用".
inline std::string damagedDescription(std::string_view number, std::string_view unit)
{
    return "收到可疑读数 " + std::string(number) + " " + std::string(unit) + "，未采用";
}

} // namespace sub
