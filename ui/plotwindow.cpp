// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/plotwindow.h"

#include "telemetry/fieldtable.h"
#include "telemetry/linequality.h"
#include "telemetry/linethinning.h"
#include "ui/damagedpoints.h"
#include "ui/fieldline.h"
#include "ui/plotlayer.h"
#include "ui/timechartview.h"
#include "ui/utf8text.h"

#include <QCategoryAxis>
#include <QChart>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QLegendMarker>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

namespace sub {
namespace {

// A mark's line: a purple of its own (5.9:1 on white), and the depth alarm's red.
constexpr QRgb kMarkColour = 0x7b1fa2, kAlarmColour = 0xc62828;

QString seriesName(Field f) { return fromUtf8(rowOf(f).series); }

// A chart's name for a screen reader: what it shows and its lines ("A与B", or "A至Z" for a row
// of them).
QString accessibleNameOf(const PanelRow& panel)
{
    QStringList names;
    for (const FieldRow& row : kFieldTable)
        if (row.panel == panel.panel) names << seriesName(row.field);
    const QString lines = names.size() <= 2 ? names.join(QStringLiteral("与"))
                                            : names.front() + QStringLiteral("至") + names.back();
    return QStringLiteral("%1曲线图：%2").arg(fromUtf8(panel.title), lines);
}

QString timeOfDay(double seconds, const char* format)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000))).toString(format);
}

QCategoryAxis* timeAxis(QChart* chart)
{
    auto* a = new QCategoryAxis;
    a->setTitleText(QStringLiteral("时间"));
    a->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    chart->addAxis(a, Qt::AlignBottom);
    return a;
}

QValueAxis* valueAxis(QChart* chart, const QString& title)
{
    auto* a = new QValueAxis;
    a->setTitleText(title);
    // A space before each label (the labels are HTML): Qt Charts leaves a vertical axis's
    // title the room its labels take beyond an ellipsis, none for labels of one digit, and
    // the depth axis of a dive near the surface (0 to 5 m) showed its title as "⋮".
    a->setLabelFormat("&nbsp;%.0f");
    chart->addAxis(a, Qt::AlignLeft);
    return a;
}

} // namespace

PlotWindow::PlotWindow(const ReadingHistory& history, QWidget* parent) : QWidget(parent), history_(history)
{
    setObjectName("depthPlot");
    setWindowTitle(QStringLiteral("深度曲线"));
    resize(760, 620);

    for (const PanelRow& row : kPanelTable) addPanel(panels_[indexOf(row.panel)], row);
    // In the order of the table, each line over those before it: the dashed target over the
    // current depth, which would hide it wherever the two agree.
    for (const FieldRow& row : kFieldTable) {
        QPen pen(QColor::fromRgb(row.colour), rowOf(row.panel).lineWidth);
        switch (row.line) {
        case LineStyle::Solid: break;
        case LineStyle::Dashed: pen.setStyle(Qt::DashLine); break;
        }
        lines_[row.field] = new FieldLine(seriesName(row.field), pen);
        addLayer(row.panel, lines_[row.field]);
    }
    // Over the lines: what came damaged, apart from them, in the legend of the top panel, its key
    // a ring as its points are.
    for (const PanelRow& row : kPanelTable) {
        auto* damaged = new DamagedPoints(history_, row.panel, &row == &kPanelTable[0]);
        addLayer(row.panel, damaged);
        damaged_.push_back(damaged);
        for (QLegendMarker* marker : panels_[indexOf(row.panel)].chart->legend()->markers())
            if (marker->label() == damaged->objectName()) marker->setShape(QLegend::MarkerShapeCircle);
    }

    live_ = new QPushButton(QStringLiteral("回到实时"));
    live_->setObjectName("backToLive");
    live_->setEnabled(false);
    connect(live_, &QPushButton::clicked, this, &PlotWindow::backToLive);
    auto* save = new QPushButton(QStringLiteral("保存图片…"));
    save->setObjectName("savePicture");
    connect(save, &QPushButton::clicked, this, &PlotWindow::askAndSave);
    // The keys work wherever the focus is in the window (a button takes arrows for itself).
    const auto key = [this](QKeySequence keys, auto action) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, action);
    };
    key(QKeySequence::Save, &PlotWindow::askAndSave);
    key(Qt::Key_Plus, [this] { zoom(1, 1); });
    key(Qt::Key_Equal, [this] { zoom(1, 1); });
    key(Qt::Key_Minus, [this] { zoom(-1, 1); });
    const auto timeKey = [this](QKeySequence keys, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, action);
        timeKeys_ << shortcut;
    };
    timeKey(Qt::Key_Left, [this] { scroll(-0.1); });
    timeKey(Qt::Key_Right, [this] { scroll(0.1); });
    timeKey(Qt::Key_End, [this] { backToLive(); });
    markButton_ = new QPushButton(QStringLiteral("标记"));
    markButton_->setObjectName("mark");
    connect(markButton_, &QPushButton::clicked, this, [this] {
        if (mark_) mark_();
    });
    key(Qt::Key_M, [this] { markButton_->click(); });
    onMark({});

    // The console opens the recorded dive chosen; the plot only offers the button.
    auto* open = new QPushButton(QStringLiteral("打开记录…"));
    open->setObjectName("openRecording");
    connect(open, &QPushButton::clicked, this, [this] {
        if (openRecording_) openRecording_();
    });

    // How much of the last minute came damaged on the line.
    quality_ = new QLabel;
    quality_->setObjectName("lineQuality");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open);
    buttons->addWidget(markButton_);
    buttons->addStretch();
    buttons->addWidget(quality_);
    buttons->addWidget(live_);
    buttons->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout_ = layout;
    for (const Panel& panel : panels_) layout->addWidget(panel.view, panel.row->height);
    layout->addLayout(buttons);
    // As small as half a laptop's screen, but no smaller than every title, label and legend
    // entry drawn whole: a chart needs about seventeen lines of text in height (title, legend,
    // axes and their labels, margins), the motors' legend about forty in width.
    const int line = fontMetrics().height();
    for (const Panel& panel : panels_) panel.view->setMinimumHeight(17 * line);
    setMinimumWidth(40 * line);

    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &PlotWindow::refresh);
    timer->start(kRefreshMs);
    refresh();
}

void PlotWindow::addPanel(Panel& panel, const PanelRow& row)
{
    panel.row = &row;
    panel.chart = new QChart;
    panel.chart->setTitle(fromUtf8(row.title));
    panel.margin = panel.chart->margins().left();
    panel.time = timeAxis(panel.chart);
    panel.values = valueAxis(panel.chart, fromUtf8(row.axisTitle));
    // A depth goes down, the surface at the top.
    panel.values->setReverse(row.range.direction == AxisRange::Direction::Down);
    scaleValues(panel);
    panel.view = new TimeChartView(panel.chart);
    panel.view->setRenderHint(QPainter::Antialiasing);
    panel.view->setAccessibleName(accessibleNameOf(row));
    panel.view->setFocusPolicy(Qt::NoFocus);
    connect(panel.view, &TimeChartView::zoomRequested, this, &PlotWindow::zoom);
    connect(panel.view, &TimeChartView::scrollRequested, this, &PlotWindow::scroll);
}

void PlotWindow::onTick(const TickReport& report)
{
    if (history_.generation() != generation_) forgetWhatWasMarked();
    if (!report.readings.empty() || !report.damaged.empty()) changed_ = true;
    if (!report.damaged.empty()) damagedCame_ = true;
    const double seconds = std::chrono::duration<double>(report.stamp.wall.time_since_epoch()).count();
    if (report.marker) {
        // A line of its own across every chart; the legend names the marks once.
        const QPen pen(QColor::fromRgb(kMarkColour), 1.5);
        for (Panel& panel : panels_)
            addLayer(panel.row->panel, new MarkLine(seconds, report.marker, pen, marksDrawn_ == 0 && &panel == &panels_.front()));
        ++marksDrawn_;
    }
    if (depthAlarm_) {
        if (!alarmSpans_) {
            alarmSpans_ = new TimeSpans(QStringLiteral("深度报警"), QPen(QColor::fromRgb(kAlarmColour), 2), true);
            addLayer(rowOf(Field::CurrentDepth).panel, alarmSpans_);
        }
        alarmSpans_->tell(seconds, depthAlarm_());
    }
}

void PlotWindow::forgetWhatWasMarked()
{
    generation_ = history_.generation();
    removeLayers([](PlotLayer* layer) { return qobject_cast<MarkLine*>(layer) || qobject_cast<TimeSpans*>(layer); });
    alarmSpans_ = nullptr;
    marksDrawn_ = 0;
    changed_ = true;
}

void PlotWindow::removeLayers(const std::function<bool(PlotLayer*)>& which)
{
    for (Panel& panel : panels_) {
        std::erase_if(panel.over, [&](PlotLayer* layer) {
            if (!which(layer)) return false;
            layer->takeOff();
            delete layer;
            return true;
        });
    }
}

void PlotWindow::onMark(std::function<void()> mark)
{
    mark_ = std::move(mark);
    markButton_->setEnabled(static_cast<bool>(mark_));
    markButton_->setToolTip(mark_ ? QStringLiteral("在状态记录、记录文件和曲线图中标记此刻（M）")
                                  : QStringLiteral("回放中不能标记：标记是记录下来的那次下潜的"));
}

void PlotWindow::followDepthAlarm(std::function<bool()> warns) { depthAlarm_ = std::move(warns); }

void PlotWindow::addBar(QWidget* bar)
{
    // The player's keys now: the view moves along time by the wheel and a drag.
    qDeleteAll(timeKeys_);
    timeKeys_.clear();
    layout_->insertWidget(layout_->count() - 1, bar);
}

void PlotWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    changed_ = true;
    refresh();
}

void PlotWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Once the charts have their new size.
    QMetaObject::invokeMethod(this, &PlotWindow::alignPlotAreas, Qt::QueuedConnection);
}

void PlotWindow::alignPlotAreas()
{
    // Each chart's value labels take the room they need (a depth "15", a motor "-100"), which
    // puts its plot area further right or left: every chart is given the room the widest takes.
    // Where a plot area would stand on Qt Charts' own margin is where it stands, less the room
    // added to that margin: taking the room away to see would move every line twice a drawing.
    std::array<qreal, kPanelCount> left{};
    qreal widest = 0;
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        QChart* chart = panels_[i].chart;
        chart->layout()->activate();
        left[i] = chart->plotArea().left() - (chart->margins().left() - panels_[i].margin);
        widest = std::max(widest, left[i]);
    }
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        QChart* chart = panels_[i].chart;
        QMargins margins = chart->margins();
        margins.setLeft(panels_[i].margin + static_cast<int>(std::lround(widest - left[i])));
        if (margins != chart->margins()) {
            chart->setMargins(margins);
            chart->layout()->activate();
        }
    }
}

TimeWindow::Dive PlotWindow::dive() const
{
    std::optional<double> first;
    for (const Field f : allFields()) {
        if (history_.points(f).empty()) continue;
        const double at = history_.points(f).front().seconds;
        first = std::min(first.value_or(at), at);
    }
    return {history_.now(), first};
}

void PlotWindow::refresh()
{
    // Closed, it costs nothing; it catches up when it is shown again.
    if (isVisible()) redraw();
}

void PlotWindow::redraw()
{
    // Drawn again when readings came or the view moved (live, with the clock).
    const TimeWindow::View v = view();
    if (!changed_ && v.from == drawnFrom_ && v.to == drawnTo_) return;
    changed_ = false;
    drawnFrom_ = v.from;
    drawnTo_ = v.to;
    for (const Field f : allFields()) draw(f, v.from, v.to, (v.to - v.from) / kPointsAcross);
    showTimes(v);
    for (Panel& panel : panels_) scaleValues(panel);
    // The layers follow the view by themselves; the damaged points are drawn again when more came.
    if (std::exchange(damagedCame_, false))
        for (DamagedPoints* layer : damaged_) layer->update();
    const QString quality = QString::fromStdString(LineQuality::shareText(history_.damagedShare()));
    if (quality_->text() != quality) quality_->setText(quality);
    alignPlotAreas();
}

void PlotWindow::draw(Field f, double from, double to, double step)
{
    const std::deque<ReadingHistory::Point>& points = history_.points(f);
    // From the last point before the view to the first after it, so that lines run to its edges.
    auto it = std::lower_bound(points.begin(), points.end(), from,
                               [](const ReadingHistory::Point& p, double t) { return p.seconds < t; });
    if (it != points.begin()) --it;
    std::vector<std::vector<LinePoint>> kept(1);
    LineThinning thinning(step);
    Hundredths held = 0;
    for (; it != points.end(); ++it) {
        LinePoint p = *it;
        if (p.afterSilence && !kept.back().empty()) {
            if (kept.size() < kMostStretches) {
                kept.emplace_back();
            } else {
                // Bridged, once the line has been broken often enough: the value held until
                // the next reading, not a slope through the time nothing came.
                p.afterSilence = false;
                thinning.add(kept.back(), {p.seconds, held, false});
            }
        }
        thinning.add(kept.back(), p);
        held = p.value;
        if (p.seconds > to) break;
    }
    QList<QPolygonF> stretches(static_cast<qsizetype>(kept.size()));
    for (std::size_t i = 0; i < kept.size(); ++i) {
        QPolygonF& stretch = stretches[static_cast<qsizetype>(i)];
        stretch.reserve(static_cast<qsizetype>(kept[i].size()));
        for (const LinePoint& p : kept[i]) stretch.append({p.seconds, p.value / 100.0});
    }
    lines_[f]->show(std::move(stretches));
}

void PlotWindow::showTimes(const TimeWindow::View& v)
{
    const double tick = v.tick;
    for (const Panel& panel : panels_) panel.time->setRange(v.from, v.to);
    // The labels change only when the view passes a round time. Only times inside the view
    // are labelled: Qt Charts draws a label beyond the axis at its end, over the last one.
    const double first = std::floor(v.from / tick) * tick, last = std::floor(v.to / tick) * tick;
    if (first == labelledFrom_ && last == labelledTo_ && tick == labelledStep_) return;
    labelledFrom_ = first;
    labelledTo_ = last;
    labelledStep_ = tick;
    const char* format = tick < 60 ? "HH:mm:ss" : "HH:mm";
    for (const Panel& panel : panels_) {
        QCategoryAxis* axis = panel.time;
        for (const QString& label : axis->categoriesLabels()) axis->remove(label);
        axis->setStartValue(first);
        for (double t = first + tick; t <= last; t += tick) axis->append(timeOfDay(t, format), t);
    }
}

void PlotWindow::scaleValues(Panel& panel)
{
    // The extremes of the panel's fields over the whole dive; scaled again only when they move.
    std::optional<ReadingHistory::Extremes> extremes;
    for (const FieldRow& row : kFieldTable) {
        const std::optional<ReadingHistory::Extremes>& e = history_.extremes(row.field);
        if (row.panel != panel.row->panel || !e) continue;
        extremes = extremes ? ReadingHistory::Extremes{std::min(extremes->lowest, e->lowest),
                                                       std::max(extremes->highest, e->highest)}
                            : *e;
    }
    if (extremes == panel.scaled && extremes) return;
    panel.scaled = extremes;
    const auto inUnits = [](std::optional<Hundredths> h) {
        return h ? std::optional<double>(*h / 100.0) : std::nullopt;
    };
    const AxisScale scale = axisScale(panel.row->range, inUnits(extremes ? std::optional(extremes->lowest) : std::nullopt),
                                      inUnits(extremes ? std::optional(extremes->highest) : std::nullopt));
    panel.values->setRange(scale.low, scale.high);
    panel.values->setTickCount(scale.labels);
}

void PlotWindow::zoom(int steps, double across)
{
    if (time_.zoom(steps, across, dive())) viewMoved();
}

void PlotWindow::scroll(double share)
{
    time_.scroll(share, dive());
    viewMoved();
}

void PlotWindow::backToLive()
{
    time_.backToLive();
    viewMoved();
}

void PlotWindow::viewMoved()
{
    live_->setEnabled(!time_.live());
    changed_ = true;
    refresh();
}

void PlotWindow::showReplay(const QString& file)
{
    replayFile_ = file;
    setWindowTitle(QStringLiteral("深度曲线 — 回放 %1").arg(QFileInfo(file).fileName()));
    if (replayEnded_) {
        replayEnded_ = false;
        removeLayers([](PlotLayer* layer) { return qobject_cast<TimeMark*>(layer) != nullptr; });
    }
}

void PlotWindow::markReplayEnd()
{
    if (replayEnded_) return;
    replayEnded_ = true;
    setWindowTitle(QStringLiteral("深度曲线 — 回放 %1（已结束）").arg(QFileInfo(replayFile_).fileName()));
    // Where the recording ends, across the top panel.
    addLayer(panels_.front().row->panel,
             new TimeMark(history_.now(), QStringLiteral("回放结束"), QPen(Qt::black, 1, Qt::DotLine), true));
}

void PlotWindow::addLayer(PlotPanel panel, PlotLayer* layer)
{
    Panel& on = panels_[indexOf(panel)];
    layer->layOn(*on.chart, *on.time, *on.values, on.layers++);
    if (!qobject_cast<FieldLine*>(layer)) on.over.push_back(layer);
}

QString PlotWindow::title(const TimeWindow::View& v) const
{
    // The time the view shows, up to the present at most.
    const double from = v.from, to = std::min(v.to, history_.now());
    QStringList parts{QStringLiteral("深度曲线")};
    if (!replayFile_.isEmpty()) parts << QStringLiteral("回放 %1").arg(QFileInfo(replayFile_).fileName());
    else if (!diveName_.isEmpty()) parts << diveName_;
    const bool sameDay = timeOfDay(from, "yyyyMMdd") == timeOfDay(to, "yyyyMMdd");
    parts << timeOfDay(from, "yyyy-MM-dd HH:mm:ss") + QStringLiteral(" 至 ") +
                 timeOfDay(to, sameDay ? "HH:mm:ss" : "yyyy-MM-dd HH:mm:ss");
    return parts.join(QStringLiteral(" — "));
}

QString PlotWindow::fileName(const TimeWindow::View& v) const
{
    // The dive's name (the recording's or the capture's) and the time of day the view spans,
    // to the second for a view of less than five minutes: dive-20261225-072823-0736-0746.png.
    QString dive = !replayFile_.isEmpty() ? QFileInfo(replayFile_).completeBaseName() : diveName_;
    if (dive.isEmpty()) dive = QStringLiteral("depth-plot-") + timeOfDay(v.from, "yyyyMMdd");
    const double to = std::min(v.to, history_.now());
    const char* format = v.to - v.from < 300 ? "HHmmss" : "HHmm";
    QString name = QStringLiteral("%1-%2-%3.png").arg(dive, timeOfDay(v.from, format), timeOfDay(to, format));
    // Nothing that a file system refuses (FAT and NTFS sticks included), nothing hidden.
    for (QChar& c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("/\\:*?\"<>|").contains(c)) c = u'-';
    while (name.startsWith(u'.') || name.startsWith(u' ')) name.remove(0, 1);
    return name;
}

void PlotWindow::renderChart(QPainter& painter, QChartView* view, const QRectF& target)
{
    // Laid out at the picture's size, then back at the window's: nothing is drawn in between.
    QChart* chart = view->chart();
    const QSizeF shown = chart->size();
    chart->resize(target.size());
    chart->layout()->activate();
    view->scene()->render(&painter, target, QRectF(chart->pos(), target.size()));
    chart->resize(shown);
    chart->layout()->activate();
}

QString PlotWindow::writePicture(const QString& path)
{
    // The charts as the view shows them, laid out for the picture whatever the window's size,
    // under a title that says which dive and when; drawn at twice the scale, 1600 pixels wide.
    redraw();
    const TimeWindow::View v = view();
    // 150 pixels of height for each share a panel has: 450 for the depths, 300 for the motors.
    constexpr int kWidth = 800, kHeightShare = 150;
    constexpr double kScale = 2;
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    const int titleHeight = QFontMetrics(font).height() * 2;
    int height = titleHeight;
    for (const Panel& panel : panels_) height += panel.row->height * kHeightShare;
    QImage image(QSize(kWidth, height) * kScale, QImage::Format_RGB32);
    image.setDevicePixelRatio(kScale);
    image.fill(Qt::white);
    const QString text = title(v);
    image.setText(QStringLiteral("Title"), text);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, kWidth, titleHeight), Qt::AlignCenter, text);
        double top = titleHeight;
        for (const Panel& panel : panels_) {
            const double panelHeight = panel.row->height * kHeightShare;
            renderChart(painter, panel.view, QRectF(0, top, kWidth, panelHeight));
            top += panelHeight;
        }
    }
    QImageWriter writer(path, "png");
    return writer.write(image) ? QString() : writer.errorString();
}

bool PlotWindow::savePicture(const QString& path) { return writePicture(path).isEmpty(); }

void PlotWindow::askAndSave()
{
    const QString offered = pictureFolder_.isEmpty() ? fileName(view()) : QDir(pictureFolder_).filePath(fileName(view()));
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存图片"), offered, QStringLiteral("PNG 图片 (*.png)"));
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += ".png";
    if (const QString error = writePicture(path); !error.isEmpty())
        QMessageBox::warning(this, QStringLiteral("保存图片"), QStringLiteral("图片未能保存到 %1：%2").arg(path, error));
}

} // namespace sub

sub::DepthPlot* subconsoleCreateDepthPlot(const sub::ReadingHistory& history)
{
    return new sub::PlotWindow(history);
}
