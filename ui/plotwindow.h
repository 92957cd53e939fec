// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/history.h"
#include "telemetry/reading.h"
#include "ui/depthplot.h"

#include <QChartView>
#include <QWidget>

#include <optional>
#include <vector>

class QCategoryAxis;
class QChart;
class QLineSeries;
class QPainter;
class QPushButton;
class QValueAxis;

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

// "深度曲线": the current and the target depth, the depth axis pointing down and scaled to the
// dive, and the eight motors' adjustments in a panel below, over the time of day. It follows
// the present ("live"), five minutes wide, until the pilot zooms (wheel, + and -) or scrolls
// (drag, Left and Right) back over the dive; "回到实时" (End) follows the present again. A
// line breaks where no record came for more than a second.
class PlotWindow final : public QWidget, public DepthPlot {
    Q_OBJECT
public:
    // Redrawn once a second at most, when readings came or the view moved.
    static constexpr int kRefreshMs = 1000;

    explicit PlotWindow(const ReadingHistory& history, QWidget* parent = nullptr);

    void onTick(const TickReport& report) override;
    QWidget& widget() override { return *this; }
    void refresh() override;
    bool savePicture(const QString& path) override;
    void setDiveName(const QString& name) override { diveName_ = name; }
    void showReplay(const QString& file) override;
    void markReplayEnd() override;
    void onOpenRecording(std::function<void()> open) override { openRecording_ = std::move(open); }

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void askAndSave();
    void backToLive();

private:
    // Where a field's line goes, and how wide it is drawn.
    struct Panel {
        QChart* chart = nullptr;
        QCategoryAxis* time = nullptr;
        QValueAxis* values = nullptr;
        double lineWidth = 0;
    };
    Panel panelOf(Field f) const;
    TimeChartView* addChartView(QChart* chart, const QString& accessibleName);
    void draw(Field f, double from, double to, double step);
    QLineSeries* addLine(Field f);
    // Takes `line` off its chart and puts it back on top.
    void raise(QLineSeries* line, const Panel& panel, bool inLegend);
    // What the charts show: from, to (times of day) and the time between two labels.
    struct View {
        double from, to, tick;
    };
    View view() const;
    std::optional<double> firstReading() const;
    double liveEnd(std::size_t span) const;
    std::size_t widestSpan() const;
    void keepInDive();
    void showTimes(const View& v);
    void scaleDepth();
    void zoom(int steps, double across);
    void scroll(double share);
    void viewMoved();
    void redraw();
    QString title(const View& v) const;
    QString fileName(const View& v) const;
    static void renderChart(QPainter& painter, QChartView* view, const QRectF& target);
    QString writePicture(const QString& path);

    const ReadingHistory& history_;
    QChart* depthChart_ = nullptr;
    QChart* motorChart_ = nullptr;
    TimeChartView* depthView_ = nullptr;
    TimeChartView* motorView_ = nullptr;
    QCategoryAxis* depthTime_ = nullptr;
    QCategoryAxis* motorTime_ = nullptr;
    QValueAxis* metres_ = nullptr;
    QValueAxis* percent_ = nullptr;
    QPushButton* live_ = nullptr;
    // Each field's line, one series for each stretch without a silence; the first is in the legend.
    PerField<std::vector<QLineSeries*>> lines_;
    QLineSeries* replayEnd_ = nullptr;
    std::size_t span_;                 // into the table of spans
    std::optional<double> viewEnd_;    // where the pilot looks; nothing while live
    double drawnFrom_ = 0, drawnTo_ = 0; // the view when last drawn
    double labelledFrom_ = 0, labelledTo_ = 0, labelledStep_ = 0;
    std::optional<Hundredths> scaledShallowest_, scaledDeepest_;
    bool changed_ = true;
    QString diveName_, replayFile_;
    std::function<void()> openRecording_;
    bool replayEnded_ = false;
};

} // namespace sub
