// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <string_view>

namespace sub {

// A text of the core (a column of the field table, a readout's figure) as the windows show it:
// the core's texts are UTF-8 and need not end in a NUL.
inline QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace sub
