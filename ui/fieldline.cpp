// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/fieldline.h"

#include <QPainter>
#include <QPainterPath>

namespace sub {

FieldLine::FieldLine(const QString& name, const QPen& pen) : PlotLayer(name, pen, true) {}

void FieldLine::show(QList<QPolygonF> stretches)
{
    prepareGeometryChange();
    stretches_ = std::move(stretches);
    replace();
    update();
}

void FieldLine::replace()
{
    placed_.resize(stretches_.size());
    QRectF covered;
    for (qsizetype s = 0; s < stretches_.size(); ++s) {
        const QPolygonF& stretch = stretches_[s];
        QPolygonF& placed = placed_[s];
        placed.resize(stretch.size());
        for (qsizetype i = 0; i < stretch.size(); ++i) placed[i] = at(stretch[i].x(), stretch[i].y());
        if (!placed.isEmpty()) covered = covered.united(placed.boundingRect());
    }
    // As wide around the points as a line of the pen's width can reach at a mitred corner.
    const qreal margin = pen().widthF() * 1.42 + 1;
    bounds_ = placed_.isEmpty() ? QRectF() : covered.adjusted(-margin, -margin, margin, margin);
}

void FieldLine::draw(QPainter& painter) const
{
    for (const QPolygonF& placed : placed_) {
        // As Qt Charts draws a line: a solid one a segment at a time, any other as one path, so
        // that its pattern runs on through the stretch.
        if (pen().style() == Qt::SolidLine) {
            for (qsizetype i = 1; i < placed.size(); ++i) painter.drawLine(placed[i - 1], placed[i]);
        } else if (placed.size() > 1) {
            QPainterPath path(placed.front());
            for (qsizetype i = 1; i < placed.size(); ++i) path.lineTo(placed[i]);
            painter.drawPath(path);
        }
    }
}

} // namespace sub
