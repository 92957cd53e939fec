// SPDX-License-Identifier: GPL-3.0-or-later
// The window icon.
#include "ui/windowicon.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

// Both pictures are the menu's drawing (packaging/subconsole.svg, rendered at build time): the
// submarine on its square of water, whose top corner is the drawing's deep blue.
TEST(WindowIcon, HoldsTheMenusDrawingAtBothSizes)
{
    const QIcon icon = sub::windowIcon();
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{32, 32}, {16, 16}}));
    for (const int size : {32, 16}) {
        SCOPED_TRACE(size);
        const QImage picture = icon.pixmap(size, size).toImage();
        EXPECT_EQ(picture.size(), QSize(size, size));
        EXPECT_EQ(picture.pixelColor(0, 0), QColor(0x1c, 0x4f, 0x8c));
    }
}

} // namespace
