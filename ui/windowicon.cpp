// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windowicon.h"

namespace sub {

// Combines one embedded Qt resource per size into a single icon; 32 selects submarine-32.png.
QIcon windowIcon()
{
    QIcon icon;
    for (const int size : {32, 16}) icon.addFile(QStringLiteral(":/icons/submarine-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace sub
