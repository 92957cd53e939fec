// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/shownaccessible.h"

#include <QHash>
#include <QPixmap>
#include <QWidget>

namespace sub {

// A figure in large type that costs little to change. Qt draws glyphs above 64 pixels as
// outlines every time (a depth figure a pilot reads from a step away took 1.4 ms a drawing);
// this one draws each character once into a picture of its own and then only copies the
// pictures, so a new value costs a few copies. It is as tall as the ink of, and as wide as, the
// widest text it is told of, whatever it shows, so that a change moves nothing around it. A
// screen reader hears its accessible name and, as its value and text, the text.
class LargeFigure final : public QWidget, public ShowsText {
    Q_OBJECT
public:
    explicit LargeFigure(QWidget* parent = nullptr);

    QString text() const { return text_; }
    QString shownText() const override { return text_; }
    void setText(const QString& text);
    void setAlignment(Qt::Alignment alignment);
    // The widest text it is to hold without being cut.
    void setWidest(const QString& widest);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    const QPixmap& glyph(QChar c);
    void measureInk();
    int textLeft(int textWidth) const;

    QString text_, widest_;
    QRect ink_; // of the widest text, from its baseline
    Qt::Alignment alignment_ = Qt::AlignRight | Qt::AlignVCenter;
    QHash<QChar, QPixmap> glyphs_; // in the present font, colour and pixel ratio
};

} // namespace sub
