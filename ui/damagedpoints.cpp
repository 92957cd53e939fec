// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/damagedpoints.h"

#include <QPainter>

namespace sub {

// Paints one panel's damaged readings straight from the history at each painting, keeping no copy
// of them: draw() picks the panel's fields from the field table, skips points outside the shown
// time and counts the rest.
DamagedPoints::DamagedPoints(const ReadingHistory& history, PlotPanel panel, bool inLegend)
    : PlotLayer(QStringLiteral("可疑读数（未采用）"), QPen(QColor(0x59, 0x59, 0x59), 1.5), inLegend), history_(history),
      panel_(panel)
{
}

void DamagedPoints::draw(QPainter& painter) const
{
    // Restarted at each painting, so the count never adds up over repaints; edge triangles count
    // too.
    drawn_ = 0;
    constexpr double kRadius = 3.5;
    const double from = shownFrom(), to = shownTo();
    for (const FieldRow& row : kFieldTable) {
        if (row.panel != panel_) continue;
        painter.setPen(QPen(QColor::fromRgb(row.colour), 1.5));
        painter.setBrush(Qt::NoBrush);
        for (const ReadingHistory::DamagedPoint& p : history_.damaged(row.field)) {
            if (p.seconds < from || p.seconds > to) continue;
            // Stored values are hundredths of the axis's unit: 131500 is placed at 1315.0.
            QPointF point = at(p.seconds, p.value / 100.0);
            ++drawn_;
            if (point.y() >= 0 && point.y() <= area().height()) {
                painter.drawEllipse(point, kRadius, kRadius);
                continue;
            }
            // Off the axis: on its edge, pointing the way it lies.
            const bool above = point.y() < 0;
            point.setY(above ? 0 : area().height());
            // y grows downwards: at the top edge the tip is at -1 and the base at 7, inside the
            // area.
            const double tip = above ? -1 : 1, base = above ? 2 * kRadius : -2 * kRadius;
            const QPointF triangle[] = {point + QPointF(0, tip), point + QPointF(-kRadius, base),
                                        point + QPointF(kRadius, base)};
            painter.setBrush(QColor::fromRgb(row.colour));
            painter.drawPolygon(triangle, 3);
            // The brush is cleared only once per field, so without this the field's later rings
            // would be filled.
            painter.setBrush(Qt::NoBrush);
        }
    }
}

} // namespace sub
