// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/plotlayer.h"

#include <QList>
#include <QPolygonF>

namespace sub {

// A field's line on its chart: its stretches between silences, each joined point to point and
// none to the next, drawn as one layer however often the line is broken (a series of Qt
// Charts' for each stretch cost some 40 KiB and a share of every redraw). Drawn as Qt Charts
// draws a line series, to the pixel. Its stretches, in times of day and values, are its
// property "stretches", for tests.
class FieldLine final : public PlotLayer {
    Q_OBJECT
    Q_PROPERTY(QList<QPolygonF> stretches READ stretches)
public:
    FieldLine(const QString& name, const QPen& pen);

    void show(QList<QPolygonF> stretches);
    const QList<QPolygonF>& stretches() const { return stretches_; }

    QRectF boundingRect() const override { return bounds_; }

protected:
    void draw(QPainter& painter) const override;
    void replace() override;

private:
    QList<QPolygonF> stretches_;
    QList<QPolygonF> placed_; // where they fall on the plot area
    // What the line covers, and its pen's width around it: only that is drawn again when the
    // line grows, as only the line's own part is for a series.
    QRectF bounds_;
};

} // namespace sub
