// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/history.h"
#include "telemetry/paneltable.h"
#include "telemetry/reading.h"
#include "ui/depthplot.h"
#include "ui/plotscale.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QCategoryAxis;
class QChart;
class QChartView;
class QLabel;
class QPainter;
class QPushButton;
class QShortcut;
class QValueAxis;
class QVBoxLayout;

namespace sub {

class FieldLine;
class DamagedPoints;
class PlotLayer;
class TimeChartView;
class TimeSpans;

// "深度曲线": a chart for each panel of telemetry/paneltable.h, top down, over the time of day:
// the current and the target depth, the depth axis pointing down and scaled to the dive, and
// the eight motors' adjustments below. It follows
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
    void onMark(std::function<void()> mark) override;
    void setPictureFolder(const QString& folder) override { pictureFolder_ = folder; }
    void followDepthAlarm(std::function<bool()> warns) override;
    void addBar(QWidget* bar) override;

    // Lays `layer` over `panel`'s chart, over the fields' lines and the layers laid before;
    // the chart owns it.
    void addLayer(PlotPanel panel, PlotLayer* layer);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void askAndSave();
    void backToLive();

private:
    // A chart of the plot (telemetry/paneltable.h: its row), with its fields' lines.
    struct Panel {
        const PanelRow* row = nullptr;
        QChart* chart = nullptr;
        TimeChartView* view = nullptr;
        QCategoryAxis* time = nullptr;
        QValueAxis* values = nullptr;
        // The extremes of its fields its fitted axis was last scaled to.
        std::optional<ReadingHistory::Extremes> scaled;
        int layers = 0; // laid so far
        std::vector<PlotLayer*> over; // laid over the fields' lines (the end, the marks, the alarm)
        int margin = 0;                // what Qt Charts leaves on its left, before it is aligned
    };
    Panel& panelOf(Field f) { return panels_[indexOf(rowOf(f).panel)]; }
    void addPanel(Panel& panel, const PanelRow& row);
    void draw(Field f, double from, double to, double step);
    TimeWindow::Dive dive() const;
    TimeWindow::View view() const { return time_.view(dive()); }
    void showTimes(const TimeWindow::View& v);
    void scaleValues(Panel& panel);
    void zoom(int steps, double across);
    void scroll(double share);
    void viewMoved();
    void redraw();
    // The charts' plot areas share one left edge, so that one time stands at one x in all.
    void alignPlotAreas();
    // Every layer `which` says, taken off its chart.
    void removeLayers(const std::function<bool(PlotLayer*)>& which);
    // The history started afresh (a replay played again from its start): so do the marks.
    void forgetWhatWasMarked();
    QString title(const TimeWindow::View& v) const;
    QString fileName(const TimeWindow::View& v) const;
    static void renderChart(QPainter& painter, QChartView* view, const QRectF& target);
    QString writePicture(const QString& path);

    const ReadingHistory& history_;
    std::array<Panel, kPanelCount> panels_;
    QPushButton* live_ = nullptr;
    QLabel* quality_ = nullptr;
    std::vector<DamagedPoints*> damaged_; // a layer a panel, the charts' own
    bool damagedCame_ = false;
    PerField<FieldLine*> lines_; // the charts' own
    TimeWindow time_;
    double drawnFrom_ = 0, drawnTo_ = 0; // the view when last drawn
    double labelledFrom_ = 0, labelledTo_ = 0, labelledStep_ = 0;
    bool changed_ = true;
    QString diveName_, replayFile_, pictureFolder_;
    std::function<void()> openRecording_, mark_;
    std::function<bool()> depthAlarm_;
    QPushButton* markButton_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    // The keys that move the view along time, which a replay's player takes.
    QList<QShortcut*> timeKeys_;
    TimeSpans* alarmSpans_ = nullptr;
    int marksDrawn_ = 0;
    unsigned generation_ = 0; // of the history drawn
    bool replayEnded_ = false;
};

} // namespace sub
