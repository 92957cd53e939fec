// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/plotlayer.h"

#include <QChart>
#include <QGraphicsScene>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>

#include <algorithm>

namespace sub {
namespace {

// Where Qt Charts draws its series: above the plot area, its grid and axes, below the legend.
constexpr double kSeriesZ = 4;

} // namespace

PlotLayer::PlotLayer(const QString& name, const QPen& pen, bool inLegend) : pen_(pen), inLegend_(inLegend)
{
    setObjectName(name);
}

void PlotLayer::layOn(QChart& chart, QValueAxis& time, QValueAxis& values, int above)
{
    chart_ = &chart;
    time_ = &time;
    values_ = &values;
    setParentItem(&chart);
    setZValue(kSeriesZ + (above + 1) / 1000.0);
    if (inLegend_) {
        legendEntry_ = new QLineSeries; // the chart's from now on
        legendEntry_->setName(objectName());
        legendEntry_->setPen(pen_);
        chart.addSeries(legendEntry_);
        legendEntry_->attachAxis(&time);
        legendEntry_->attachAxis(&values);
    }
    connect(&chart, &QChart::plotAreaChanged, this, &PlotLayer::followPlotArea);
    connect(&time, &QValueAxis::rangeChanged, this, &PlotLayer::followAxes);
    connect(&values, &QValueAxis::rangeChanged, this, &PlotLayer::followAxes);
    connect(&values, &QValueAxis::reverseChanged, this, &PlotLayer::followAxes);
    followPlotArea(chart.plotArea());
}

void PlotLayer::takeOff()
{
    if (chart_ && legendEntry_) {
        chart_->removeSeries(legendEntry_);
        delete legendEntry_;
        legendEntry_ = nullptr;
    }
    setParentItem(nullptr);
    if (scene()) scene()->removeItem(this);
    chart_ = nullptr;
}

void PlotLayer::followPlotArea(const QRectF& plotArea)
{
    prepareGeometryChange();
    setPos(plotArea.topLeft());
    area_ = plotArea.size();
    replace();
    update();
}

void PlotLayer::followAxes()
{
    prepareGeometryChange();
    replace();
    update();
}

QRectF PlotLayer::boundingRect() const
{
    // The plot area and the half pixel the clip may take beyond it.
    return QRectF(QPointF(0, 0), area_).adjusted(-1, -1, 1, 1);
}

QPointF PlotLayer::at(double seconds, double value) const
{
    // As Qt Charts places a series' points, to the same bits: a line of a layer lies exactly
    // where a series would.
    const double timeSpan = time_->max() - time_->min(), valueSpan = values_->max() - values_->min();
    if (qFuzzyIsNull(timeSpan) || qFuzzyIsNull(valueSpan)) return {};
    const double x = (seconds - time_->min()) * (area_.width() / timeSpan);
    const double y = (value - values_->min()) * (area_.height() / valueSpan);
    return {x, values_->isReverse() ? y : area_.height() - y};
}

double PlotLayer::shownFrom() const { return time_->min(); }

double PlotLayer::shownTo() const { return time_->max(); }

void PlotLayer::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!chart_ || area_.isEmpty()) return;
    // Clipped as Qt Charts clips a series: to the plot area, taking in up to half a pixel more
    // so that a line along an edge is drawn whole, never beyond it.
    QRectF clip(QPointF(0, 0), area_);
    const qreal x1 = pos().x() - int(pos().x()), y1 = pos().y() - int(pos().y());
    const qreal x2 = (clip.width() + 0.5) - int(clip.width() + 0.5), y2 = (clip.height() + 0.5) - int(clip.height() + 0.5);
    clip.adjust(-x1, -y1, std::max(x1, x2), std::max(y1, y2));
    painter->save();
    painter->setPen(pen_);
    painter->setClipRect(clip);
    draw(*painter);
    painter->restore();
}

TimeMark::TimeMark(double seconds, const QString& name, const QPen& pen, bool inLegend)
    : PlotLayer(name, pen, inLegend), seconds_(seconds)
{
}

void TimeMark::draw(QPainter& painter) const
{
    const double x = at(seconds_, 0).x();
    painter.drawLine(QPointF(x, 0), QPointF(x, area().height()));
}

MarkLine::MarkLine(double seconds, int number, const QPen& pen, bool inLegend)
    : PlotLayer(QStringLiteral("标记 %1").arg(number), pen, inLegend), seconds_(seconds), number_(number)
{
    // One entry in the legend for every mark.
    if (inLegend) setObjectName(QStringLiteral("标记"));
}

void MarkLine::draw(QPainter& painter) const
{
    const double x = at(seconds_, 0).x();
    painter.drawLine(QPointF(x, 0), QPointF(x, area().height()));
    painter.drawText(QPointF(x + 3, painter.fontMetrics().ascent() + 1), QString::number(number_));
}

TimeSpans::TimeSpans(const QString& name, const QPen& pen, bool inLegend) : PlotLayer(name, pen, inLegend) {}

void TimeSpans::tell(double seconds, bool holds)
{
    if (holds && open_) spans_.back().second = seconds;
    else if (holds) spans_.emplace_back(seconds, seconds);
    else if (!open_) return;
    open_ = holds;
    update();
}

QVariantList TimeSpans::spanList() const
{
    QVariantList list;
    for (const auto& [from, to] : spans_) list << QPointF(from, to);
    return list;
}

void TimeSpans::draw(QPainter& painter) const
{
    QColor shade = pen().color();
    shade.setAlphaF(0.18f);
    for (const auto& [from, to] : spans_) {
        if (to < shownFrom() || from > shownTo()) continue;
        const double x1 = at(from, 0).x(), x2 = std::max(at(to, 0).x(), x1 + 1);
        painter.fillRect(QRectF(QPointF(x1, 0), QPointF(x2, area().height())), shade);
        painter.drawLine(QPointF(x1, 0), QPointF(x2, 0));
    }
}

} // namespace sub
