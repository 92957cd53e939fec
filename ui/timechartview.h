// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QChartView>

#include <optional>

namespace sub {

// A chart view that turns the wheel into zooming and a drag into scrolling along time, each
// told as a share of the plot area's width, and leaves the rest to the window.
class TimeChartView final : public QChartView {
    Q_OBJECT
public:
    using QChartView::QChartView;

signals:
    // Steps of the wheel (positive: in), at a point `across` (0 to 1) of the plot area.
    void zoomRequested(int steps, double across);
    // A drag by `share` of the plot area's width (positive: towards later times).
    void scrollRequested(double share);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double shareAcross(double x) const;
    std::optional<double> dragFrom_;
    int wheelAngle_ = 0;
};

} // namespace sub
