// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIcon>

namespace sub {

// The submarine icon both windows carry, at 32×32 and 16×16: the menu's drawing
// (packaging/subconsole.svg), rendered at build time.
QIcon windowIcon();

} // namespace sub
