// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/timechartview.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

namespace sub {

// Turns the wheel and a left-button drag into signals given as shares of the plot area's width,
// and moves no axis itself. The share is measured in scene coordinates, where the plot area lies,
// and is 0 while that area has no width.
double TimeChartView::shareAcross(double x) const
{
    const QRectF area = chart()->plotArea();
    return area.width() > 0 ? (mapToScene(QPoint(static_cast<int>(x), 0)).x() - area.left()) / area.width() : 0;
}

void TimeChartView::wheelEvent(QWheelEvent* event)
{
    // A notch is 120; touchpads send less, many times.
    wheelAngle_ += event->angleDelta().y();
    const int steps = wheelAngle_ / 120;
    // The remainder carries over: three turns of 50 give one step and leave 30.
    wheelAngle_ %= 120;
    if (steps) emit zoomRequested(steps, std::clamp(shareAcross(event->position().x()), 0.0, 1.0));
    event->accept();
}

void TimeChartView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) dragFrom_ = event->position().x();
    event->accept();
}

void TimeChartView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragFrom_) return;
    const double width = chart()->plotArea().width();
    if (width > 0) emit scrollRequested((*dragFrom_ - event->position().x()) / width);
    // Each move is measured from the one before, so the shares add up to the whole drag.
    dragFrom_ = event->position().x();
    event->accept();
}

void TimeChartView::mouseReleaseEvent(QMouseEvent* event)
{
    dragFrom_.reset();
    event->accept();
}

} // namespace sub
