// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/largefigure.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <utility>

namespace sub {
namespace {

// Character by character, as they are drawn.
int advanceOf(const QFontMetrics& metrics, const QString& text)
{
    int width = 0;
    // Kerning is left out: paintEvent steps by the same single advances, and a whole-string width
    // could differ from their sum.
    for (const QChar c : text) width += metrics.horizontalAdvance(c);
    return width;
}

} // namespace

LargeFigure::LargeFigure(QWidget* parent) : QWidget(parent)
{
    installAccessibility();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LargeFigure::setText(const QString& text)
{
    if (text == text_) return;
    // A depth that moves on by a step changes its last figures only: only they are drawn again
    // (and sent to the screen), when the rest stands where it stood.
    const QFontMetrics metrics(font());
    if (text.size() == text_.size() && advanceOf(metrics, text) == advanceOf(metrics, text_)) {
        int x = textLeft(advanceOf(metrics, text)), from = -1, to = -1;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const int advance = metrics.horizontalAdvance(text[i]);
            if (text[i] != text_[i] || metrics.horizontalAdvance(text_[i]) != advance) {
                if (from < 0) from = x;
                to = x + advance;
            }
            x += advance;
        }
        update(QRect(from, 0, to - from, height()));
    } else {
        update();
    }
    announce(this, std::exchange(text_, text), text);
}

void LargeFigure::setAlignment(Qt::Alignment alignment)
{
    alignment_ = alignment;
    update();
}

void LargeFigure::setWidest(const QString& widest)
{
    widest_ = widest;
    measureInk();
    updateGeometry();
}

void LargeFigure::measureInk()
{
    const QFontMetrics metrics(font());
    ink_ = metrics.tightBoundingRect(widest_.isEmpty() ? QStringLiteral("8") : widest_);
}

QSize LargeFigure::sizeHint() const
{
    // As tall as the ink of its widest text and a little room: a font's own height leaves space
    // for the tallest characters of any script, which would push everything else off a small
    // window.
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(widest_), ink_.height() + std::max(2, ink_.height() / 6)};
}

void LargeFigure::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        glyphs_.clear();
        if (event->type() == QEvent::FontChange) {
            measureInk();
            updateGeometry();
        }
        update();
    }
    QWidget::changeEvent(event);
}

const QPixmap& LargeFigure::glyph(QChar c)
{
    const auto found = glyphs_.constFind(c);
    if (found != glyphs_.constEnd() && found->devicePixelRatio() == devicePixelRatioF()) return *found;
    const QFontMetrics metrics(font());
    const qreal ratio = devicePixelRatioF();
    // At ratio 2, a 20 by 40 character gets 40 by 80 pixels. The minimum of 1 avoids a null pixmap
    // for a character without advance.
    QPixmap picture(QSize(std::max(1, metrics.horizontalAdvance(c)), metrics.height()) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    // drawText takes the baseline here, hence the ascent.
    painter.drawText(QPointF(0, metrics.ascent()), QString(c));
    return glyphs_[c] = picture;
}

int LargeFigure::textLeft(int textWidth) const
{
    // Text wider than the widget gives a negative left, cutting its first characters.
    if (alignment_ & Qt::AlignRight) return width() - textWidth;
    if (alignment_ & Qt::AlignHCenter) return (width() - textWidth) / 2;
    return 0;
}

void LargeFigure::paintEvent(QPaintEvent*)
{
    if (text_.isEmpty()) return;
    const QFontMetrics metrics(font());
    int x = textLeft(advanceOf(metrics, text_));
    // The ink of the widest text centred: its top stands ascent + ink top below a picture's top.
    const int y = (height() - ink_.height()) / 2 - (metrics.ascent() + ink_.top());
    QPainter painter(this);
    for (const QChar c : text_) {
        painter.drawPixmap(x, y, glyph(c));
        x += metrics.horizontalAdvance(c);
    }
}

} // namespace sub
