// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/fieldtable.h"
#include "telemetry/history.h"
#include "ui/plotlayer.h"

namespace sub {

// The readings of a panel's fields that were damaged on the line, each a point of its own where
// and when it came: a ring in its field's colour, no part of the field's line. One beyond the
// value axis is drawn on the axis's edge as a triangle pointing off the chart, so that a depth
// of 1315 m is seen and the axis moves for none of them. "drawn" says how many the last
// painting drew, for tests.
class DamagedPoints final : public PlotLayer {
    Q_OBJECT
    Q_PROPERTY(int drawn READ drawn)
public:
    // With `inLegend`, its entry in the chart's legend (a key the panels need but once).
    DamagedPoints(const ReadingHistory& history, PlotPanel panel, bool inLegend);
    int drawn() const { return drawn_; }

protected:
    void draw(QPainter& painter) const override;

private:
    const ReadingHistory& history_;
    PlotPanel panel_;
    mutable int drawn_ = 0;
};

} // namespace sub
