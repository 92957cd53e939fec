// SPDX-License-Identifier: GPL-3.0-or-later
// The window icon.
#include "ui/windowicon.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

TEST(WindowIcon, HoldsBothPicturesAtTheirSizes)
{
    const QIcon icon = sub::windowIcon();
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{32, 32}, {16, 16}}));
    for (const int size : {32, 16}) {
        SCOPED_TRACE(size);
        const QImage picture = icon.pixmap(size, size).toImage();
        EXPECT_EQ(picture.size(), QSize(size, size));
        EXPECT_TRUE(picture.hasAlphaChannel()); // the submarine on a clear ground
    }
}

} // namespace
