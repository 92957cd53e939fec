// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/porterror.h"
#include "serial/portlisting.h"

#include <QList>
#include <QString>

#include <optional>

class QWidget;

namespace sub {

// Writes the line to stderr and shows it in a message box. On a platform without a
// screen (offscreen, minimal) nobody could answer the box, so it goes to stderr only.
void reportPortError(const PortError& error, QWidget* parent);

// Whether a box can be answered here: not on a platform without a screen.
bool someoneCanAnswer();

// Writes the line to stderr and shows it in the same box, which also offers the serial devices
// `found` (as --list-ports lists them), a button each: the device chosen, or nothing ("退出",
// or the box closed). With nothing found it is the plain box. Shown on any platform: the caller
// knows whether someone can answer it.
std::optional<QString> offerOtherPorts(const PortError& error, const QList<PortListing>& found, QWidget* parent);

} // namespace sub
