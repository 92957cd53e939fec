// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windowicon.h"

#include <QFile>
#include <QImage>
#include <QPixmap>

#include <png.h>

namespace sub {
namespace {

// Decoded with libpng directly: Qt's image reader first looks through every image-format
// plugin installed, which costs more at start-up than the two small pictures themselves.
QImage decodePng(const QString& resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.constData(), static_cast<std::size_t>(data.size()))) return {};
    png.format = PNG_FORMAT_RGBA;
    QImage image(static_cast<int>(png.width), static_cast<int>(png.height), QImage::Format_RGBA8888);
    if (image.isNull() ||
        !png_image_finish_read(&png, nullptr, image.bits(), static_cast<png_int_32>(image.bytesPerLine()), nullptr)) {
        png_image_free(&png);
        return {};
    }
    return image;
}

} // namespace

QIcon windowIcon()
{
    QIcon icon;
    for (const char* size : {"32", "16"}) {
        const QImage image = decodePng(QStringLiteral(":/icons/submarine-%1.png").arg(QLatin1String(size)));
        if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace sub
