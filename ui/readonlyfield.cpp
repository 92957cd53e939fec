// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/readonlyfield.h"

#include <QPainter>

namespace sub {

// Lets QLineEdit paint itself, then draws a vertical line in the text colour over the middle of
// cursorRect(), one pixel short at either end, while the field has focus.
ReadOnlyField::ReadOnlyField(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true);
}

void ReadOnlyField::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (!hasFocus()) return;
    const QRect caret = cursorRect();
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    const int x = caret.center().x();
    painter.drawLine(x, caret.top() + 1, x, caret.bottom() - 1);
}

} // namespace sub
