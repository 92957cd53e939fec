// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/readonlyfield.h"

#include <QPainter>

#include <algorithm>

namespace sub {

// Paints the corner mark and the caret on top of what QLineEdit draws; setMarked() asks for a
// repaint only when the mark changes.
ReadOnlyField::ReadOnlyField(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true);
}

void ReadOnlyField::setMarked(bool marked)
{
    if (marked_ == marked) return;
    marked_ = marked;
    update();
}

void ReadOnlyField::paintEvent(QPaintEvent* event)
{
    // The base class goes first, or its background would cover the mark and the caret.
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    if (marked_) {
        // A triangle in the corner inside the frame, a third of the field's height on a side.
        const QRect inside = rect().adjusted(2, 2, -2, -2);
        // At least 5 pixels: a height of 24 gives 8, a height of 12 would give 4 and is raised.
        const int side = std::max(5, height() / 3);
        const QPoint corner = inside.topRight();
        const QPoint triangle[] = {corner, corner - QPoint(side, 0), corner + QPoint(0, side)};
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgb(kMarkColour));
        painter.drawPolygon(triangle, 3);
    }
    if (!hasFocus()) return;
    const QRect caret = cursorRect();
    painter.setPen(palette().color(QPalette::Text));
    // cursorRect() is wider than a caret, so the line stands at its middle.
    const int x = caret.center().x();
    painter.drawLine(x, caret.top() + 1, x, caret.bottom() - 1);
}

} // namespace sub
