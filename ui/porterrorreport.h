// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/porterror.h"

#include <QString>

class QWidget;

namespace sub {

// Writes the line to stderr and shows it in a message box. On a platform without a
// screen (offscreen, minimal) nobody could answer the box, so it goes to stderr only.
void reportPortError(const PortError& error, QWidget* parent);

} // namespace sub
