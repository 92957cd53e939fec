// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/bannerlabel.h"

#include <QFontMetrics>

#include <algorithm>

namespace sub {

// Both setters and resizeEvent() end in fit(), which works out text and type afresh from line_,
// name_ and wanted_, so a shortened name or smaller type is undone once there is room.
BannerLabel::BannerLabel(QWidget* parent) : QLabel(parent)
{
    installAccessibility();
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);
    // Whatever its line, it asks for no width: the line is made to fit the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void BannerLabel::setBanner(const QString& line, const QString& name)
{
    if (line == line_ && name == name_) return;
    const QString before = line_;
    line_ = line;
    name_ = line.contains(name) ? name : QString();
    fit();
    announce(this, before, line_);
}

void BannerLabel::setBannerFont(const QFont& font)
{
    wanted_ = font;
    setMinimumHeight(QFontMetrics(font).height() * 3 / 2);
    fit();
}

void BannerLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void BannerLabel::fit()
{
    // At least 1, so the advance divided by below, being wider than this, is never zero.
    const int width = std::max(1, contentsRect().width() - QFontMetrics(wanted_).averageCharWidth());
    QFont font = wanted_;
    QString shown = line_;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QFontMetrics metrics(font);
        shown = line_;
        const int over = metrics.horizontalAdvance(line_) - width;
        if (over > 0 && !name_.isEmpty()) {
            // With 400 pixels of room, a 500-pixel line is 100 over, so a 180-pixel name gets 80.
            const int nameRoom = std::max(0, metrics.horizontalAdvance(name_) - over);
            QString name = metrics.elidedText(name_, Qt::ElideMiddle, nameRoom);
            if (name.isEmpty()) name = QStringLiteral("…");
            shown.replace(name_, name);
        }
        // A font sized in points has a pixelSize() of -1 and stops here, so only one sized in
        // pixels shrinks.
        if (metrics.horizontalAdvance(shown) <= width || font.pixelSize() <= 8) break;
        // At 20 pixels, text 500 wide in 400 goes to 16; the next pass then tries the whole name
        // again.
        font.setPixelSize(std::max(8, font.pixelSize() * width / metrics.horizontalAdvance(shown)));
    }
    if (QLabel::font() != font) setFont(font);
    if (text() != shown) setText(shown);
}

} // namespace sub
