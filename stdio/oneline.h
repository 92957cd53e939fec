// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace sub {

// `text` as one line that a terminal shows as it is: control characters (a newline, a tab, an
// escape that a terminal would act on, C1 controls) are written as C escapes (\n, \t, \x1b,
// \u009b), so that a file name holding one neither breaks a message in two nor takes over the
// terminal. Everything else, backslashes too, stays as it is.
std::string oneLine(std::string_view text);

} // namespace sub
