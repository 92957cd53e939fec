// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGraphicsObject>
#include <QPen>
#include <QString>
#include <QVariantList>

#include <utility>
#include <vector>

class QChart;
class QLineSeries;
class QValueAxis;

namespace sub {

// Something drawn over a chart's plot area in the chart's own terms (a time of day in seconds,
// a value in its panel's unit) and clipped to it, as Qt Charts draws its series: the end of a
// replay, a mark, a field's line. PlotWindow::addLayer lays it on a panel's chart, over what
// was laid before; from then on it follows the chart's axes and plot area by itself. A layer
// that changes what it shows calls update().
class PlotLayer : public QGraphicsObject {
    Q_OBJECT
    Q_PROPERTY(QPen pen READ pen CONSTANT)
public:
    // Its name, for a screen reader and a test; with `inLegend`, also its entry in the chart's
    // legend, drawn with `pen`.
    PlotLayer(const QString& name, const QPen& pen, bool inLegend);

    // Laid on `chart` against its time and value axes, `above` the series Qt Charts draws.
    void layOn(QChart& chart, QValueAxis& time, QValueAxis& values, int above);
    // Taken off its chart again, its legend entry too (before it is deleted).
    void takeOff();

    const QPen& pen() const { return pen_; }

    // The plot area; a layer that draws less may say so, and less is drawn again when it changes.
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) final;

protected:
    // Where a time and a value fall, with the plot area's top left at 0, 0.
    QPointF at(double seconds, double value) const;
    // The plot area's size, and the times of day it shows.
    QSizeF area() const { return area_; }
    double shownFrom() const;
    double shownTo() const;
    // Draws what the layer shows onto the plot area, clipped to it, with the layer's pen set.
    virtual void draw(QPainter& painter) const = 0;
    // The axes or the plot area moved (its geometry is being changed): a layer that keeps its
    // points placed, or bounds what it draws more closely than the plot area, places them again.
    virtual void replace() {}

private:
    void followPlotArea(const QRectF& plotArea);
    void followAxes();

    QPen pen_;
    bool inLegend_;
    QChart* chart_ = nullptr;
    QValueAxis* time_ = nullptr;
    QValueAxis* values_ = nullptr;
    QLineSeries* legendEntry_ = nullptr; // no points: only its name and pen, for the legend
    QSizeF area_;
};

// A line across the plot at a time of day, as high as the plot: where a replay's recording
// ends. Its time is its property "at", for tests.
class TimeMark final : public PlotLayer {
    Q_OBJECT
    Q_PROPERTY(double at READ time CONSTANT)
public:
    TimeMark(double seconds, const QString& name, const QPen& pen, bool inLegend);
    double time() const { return seconds_; }

protected:
    void draw(QPainter& painter) const override;

private:
    double seconds_;
};

// A mark the pilot made: a line across the plot at its time, its number at the top.
class MarkLine final : public PlotLayer {
    Q_OBJECT
    Q_PROPERTY(double at READ time CONSTANT)
    Q_PROPERTY(int number READ number CONSTANT)
public:
    MarkLine(double seconds, int number, const QPen& pen, bool inLegend);
    double time() const { return seconds_; }
    int number() const { return number_; }

protected:
    void draw(QPainter& painter) const override;

private:
    double seconds_;
    int number_;
};

// The stretches of time the depth alarm warned, shaded across the plot's height. A stretch
// still going is drawn to the last time told.
class TimeSpans final : public PlotLayer {
    Q_OBJECT
    // Each stretch as a point (from, to), for tests.
    Q_PROPERTY(QVariantList spans READ spanList)
public:
    TimeSpans(const QString& name, const QPen& pen, bool inLegend);
    // At `seconds`, whether the state holds: a stretch begins, grows or ends.
    void tell(double seconds, bool holds);
    QVariantList spanList() const;

protected:
    void draw(QPainter& painter) const override;

private:
    std::vector<std::pair<double, double>> spans_;
    bool open_ = false;
};

} // namespace sub
