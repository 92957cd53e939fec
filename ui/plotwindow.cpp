// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/plotwindow.h"

#include "telemetry/fieldtable.h"
#include "telemetry/linethinning.h"

#include <QCategoryAxis>
#include <QChart>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>

namespace sub {
namespace {

// How wide the plot can be, and where its time ticks fall: on round times of day.
struct Span {
    double seconds;
    double tick;
};
constexpr std::array kSpans{Span{30, 5},       Span{60, 10},      Span{120, 20},     Span{300, 60},
                            Span{600, 120},    Span{1200, 300},   Span{1800, 300},   Span{3600, 600},
                            Span{7200, 1200},  Span{14400, 1800}, Span{28800, 3600}};
constexpr std::size_t kFiveMinutes = 3;

const QString kDepthTitle = QStringLiteral("深度");
const QString kMotorTitle = QStringLiteral("电机调节量");

// The shallowest bottom the depth axis is given, so that a dive at the surface is not a
// magnified ripple.
constexpr double kLeastDepthShown = 5;

QString seriesName(Field f)
{
    const std::string_view name = rowOf(f).series;
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// A chart's name for a screen reader: what it shows and its lines ("A与B", or "A至Z" for a row
// of them).
QString accessibleNameOf(const QString& title, PlotPanel panel)
{
    QStringList names;
    for (const FieldRow& row : kFieldTable)
        if (row.panel == panel) names << seriesName(row.field);
    const QString lines = names.size() <= 2 ? names.join(QStringLiteral("与"))
                                            : names.front() + QStringLiteral("至") + names.back();
    return QStringLiteral("%1曲线图：%2").arg(title, lines);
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
    dragFrom_ = event->position().x();
    event->accept();
}

void TimeChartView::mouseReleaseEvent(QMouseEvent* event)
{
    dragFrom_.reset();
    event->accept();
}

PlotWindow::PlotWindow(const ReadingHistory& history, QWidget* parent)
    : QWidget(parent), history_(history), span_(kFiveMinutes)
{
    setObjectName("depthPlot");
    setWindowTitle(QStringLiteral("深度曲线"));
    resize(760, 620);

    depthChart_ = new QChart;
    depthChart_->setTitle(kDepthTitle);
    depthTime_ = timeAxis(depthChart_);
    metres_ = valueAxis(depthChart_, QStringLiteral("深度（米）"));
    metres_->setReverse(true); // deeper is lower, the surface at the top

    motorChart_ = new QChart;
    motorChart_->setTitle(kMotorTitle);
    motorTime_ = timeAxis(motorChart_);
    percent_ = valueAxis(motorChart_, QStringLiteral("%"));
    percent_->setRange(-100, 100);
    percent_->setTickCount(5);

    // In the order of the table, each line over those before it: the dashed target over the
    // current depth, which would hide it wherever the two agree.
    for (const Field f : allFields()) addLine(f);

    depthView_ = addChartView(depthChart_, accessibleNameOf(kDepthTitle, PlotPanel::Depth));
    motorView_ = addChartView(motorChart_, accessibleNameOf(kMotorTitle, PlotPanel::Motors));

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
    key(Qt::Key_Left, [this] { scroll(-0.1); });
    key(Qt::Key_Right, [this] { scroll(0.1); });
    key(Qt::Key_Plus, [this] { zoom(1, 1); });
    key(Qt::Key_Equal, [this] { zoom(1, 1); });
    key(Qt::Key_Minus, [this] { zoom(-1, 1); });
    key(Qt::Key_End, &PlotWindow::backToLive);

    // The console opens the recorded dive chosen; the plot only offers the button.
    auto* open = new QPushButton(QStringLiteral("打开记录…"));
    open->setObjectName("openRecording");
    connect(open, &QPushButton::clicked, this, [this] {
        if (openRecording_) openRecording_();
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open);
    buttons->addStretch();
    buttons->addWidget(live_);
    buttons->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(depthView_, 3);
    layout->addWidget(motorView_, 2);
    layout->addLayout(buttons);
    // As small as half a laptop's screen, but no smaller than every title, label and legend
    // entry drawn whole: a chart needs about seventeen lines of text in height (title, legend,
    // axes and their labels, margins), the motors' legend about forty in width.
    const int line = fontMetrics().height();
    depthView_->setMinimumHeight(17 * line);
    motorView_->setMinimumHeight(17 * line);
    setMinimumWidth(40 * line);

    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &PlotWindow::refresh);
    timer->start(kRefreshMs);
    refresh();
}

TimeChartView* PlotWindow::addChartView(QChart* chart, const QString& accessibleName)
{
    auto* view = new TimeChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    view->setAccessibleName(accessibleName);
    view->setFocusPolicy(Qt::NoFocus);
    connect(view, &TimeChartView::zoomRequested, this, &PlotWindow::zoom);
    connect(view, &TimeChartView::scrollRequested, this, &PlotWindow::scroll);
    return view;
}

PlotWindow::Panel PlotWindow::panelOf(Field f) const
{
    switch (rowOf(f).panel) {
    case PlotPanel::Depth: return {depthChart_, depthTime_, metres_, 2.5};
    case PlotPanel::Motors: return {motorChart_, motorTime_, percent_, 1.5};
    }
    return {}; // not reached: every panel is a case
}

QLineSeries* PlotWindow::addLine(Field f)
{
    const Panel panel = panelOf(f);
    auto* line = new QLineSeries;
    line->setName(seriesName(f));
    QPen pen(QColor::fromRgb(rowOf(f).colour), panel.lineWidth);
    switch (rowOf(f).line) {
    case LineStyle::Solid: break;
    case LineStyle::Dashed: pen.setStyle(Qt::DashLine); break;
    }
    line->setPen(pen);
    panel.chart->addSeries(line);
    line->attachAxis(panel.time);
    line->attachAxis(panel.values);
    // One entry in the legend for each field, however often its line is broken.
    if (!lines_[f].empty())
        for (QLegendMarker* marker : panel.chart->legend()->markers(line)) marker->setVisible(false);
    lines_[f].push_back(line);
    return line;
}

void PlotWindow::raise(QLineSeries* line, const Panel& panel, bool inLegend)
{
    panel.chart->removeSeries(line);
    panel.chart->addSeries(line);
    line->attachAxis(panel.time);
    line->attachAxis(panel.values);
    if (!inLegend)
        for (QLegendMarker* marker : panel.chart->legend()->markers(line)) marker->setVisible(false);
}

void PlotWindow::onTick(const TickReport& report)
{
    if (!report.readings.empty()) changed_ = true;
}

void PlotWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    changed_ = true;
    refresh();
}

std::optional<double> PlotWindow::firstReading() const
{
    std::optional<double> first;
    for (const Field f : allFields()) {
        if (history_.points(f).empty()) continue;
        const double at = history_.points(f).front().seconds;
        first = std::min(first.value_or(at), at);
    }
    return first;
}

double PlotWindow::liveEnd(std::size_t span) const
{
    // Live, the view moves on a tick at a time (a minute at most), the present in its last
    // tick: between two moves only the lines grow, which costs a fraction of moving the axis.
    const double step = std::min(kSpans[span].tick, 60.0);
    return std::ceil(history_.now() / step) * step;
}

std::size_t PlotWindow::widestSpan() const
{
    // The narrowest span whose live view reaches back to the dive's first reading: wider ones
    // would show only time before the dive.
    const std::optional<double> first = firstReading();
    if (!first) return kSpans.size() - 1;
    for (std::size_t i = 0; i < kSpans.size(); ++i)
        if (liveEnd(i) - kSpans[i].seconds <= *first) return i;
    return kSpans.size() - 1;
}

PlotWindow::View PlotWindow::view() const
{
    const double to = viewEnd_ ? *viewEnd_ : liveEnd(span_);
    double from = to - kSpans[span_].seconds;
    // It stops at the dive's first reading: a dive shorter than the span is shown whole, in
    // the span's steps of time (a young dive in the five-minute view moves on a minute at a
    // time, as a longer one does).
    if (const std::optional<double> first = firstReading(); first && from < *first) from = std::min(*first, to);
    return {from, to, kSpans[span_].tick};
}

void PlotWindow::keepInDive()
{
    if (!viewEnd_) return;
    if (const std::optional<double> first = firstReading())
        viewEnd_ = std::max(*viewEnd_, *first + kSpans[span_].seconds);
    // Forward up to the present, where the view is live again.
    if (*viewEnd_ >= history_.now()) viewEnd_.reset();
}

void PlotWindow::refresh()
{
    // Closed, it costs nothing; it catches up when it is shown again.
    if (isVisible()) redraw();
}

void PlotWindow::redraw()
{
    // Drawn again when readings came or the view moved (live, with the clock).
    const View v = view();
    if (!changed_ && v.from == drawnFrom_ && v.to == drawnTo_) return;
    changed_ = false;
    drawnFrom_ = v.from;
    drawnTo_ = v.to;
    for (const Field f : allFields()) draw(f, v.from, v.to, (v.to - v.from) / kPointsAcross);
    showTimes(v);
    scaleDepth();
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
    std::vector<QList<QPointF>> stretches(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        stretches[i].reserve(static_cast<qsizetype>(kept[i].size()));
        for (const LinePoint& p : kept[i]) stretches[i].append({p.seconds, p.value / 100.0});
    }
    while (lines_[f].size() < stretches.size()) {
        addLine(f);
        // A new stretch goes on top of its chart: put the lines of later fields back over it.
        for (const Field later : allFields())
            if (later > f && rowOf(later).panel == rowOf(f).panel)
                for (QLineSeries* line : lines_[later]) raise(line, panelOf(later), line == lines_[later].front());
        if (replayEnd_ && rowOf(f).panel == PlotPanel::Depth) raise(replayEnd_, panelOf(f), true);
    }
    for (std::size_t i = 0; i < lines_[f].size(); ++i) {
        QLineSeries* line = lines_[f][i];
        if (i < stretches.size()) line->replace(stretches[i]);
        else if (line->count()) line->clear();
    }
}

void PlotWindow::showTimes(const View& v)
{
    const double tick = v.tick;
    for (QCategoryAxis* axis : {depthTime_, motorTime_}) axis->setRange(v.from, v.to);
    // The labels change only when the view passes a round time. Only times inside the view
    // are labelled: Qt Charts draws a label beyond the axis at its end, over the last one.
    const double first = std::floor(v.from / tick) * tick, last = std::floor(v.to / tick) * tick;
    if (first == labelledFrom_ && last == labelledTo_ && tick == labelledStep_) return;
    labelledFrom_ = first;
    labelledTo_ = last;
    labelledStep_ = tick;
    const char* format = tick < 60 ? "HH:mm:ss" : "HH:mm";
    for (QCategoryAxis* axis : {depthTime_, motorTime_}) {
        for (const QString& label : axis->categoriesLabels()) axis->remove(label);
        axis->setStartValue(first);
        for (double t = first + tick; t <= last; t += tick) axis->append(timeOfDay(t, format), t);
    }
}

void PlotWindow::scaleDepth()
{
    if (history_.deepest() == scaledDeepest_ && history_.shallowest() == scaledShallowest_ && scaledDeepest_) return;
    scaledDeepest_ = history_.deepest();
    scaledShallowest_ = history_.shallowest();
    // The whole dive, from the surface (or above it) down to a round depth below its deepest,
    // in at most six steps of 1, 2 or 5 times a power of ten metres.
    const double shallowest = std::min(0.0, scaledShallowest_.value_or(0) / 100.0);
    const double deepest = std::max(kLeastDepthShown, scaledDeepest_.value_or(0) / 100.0);
    double step = 1;
    for (int i = 0; std::ceil(deepest / step) - std::floor(shallowest / step) > 6; ++i) step = std::array{2, 5, 10}[i % 3] * std::pow(10, i / 3);
    const double top = std::floor(shallowest / step) * step, bottom = std::ceil(deepest / step) * step;
    metres_->setRange(top, bottom);
    metres_->setTickCount(static_cast<int>(std::lround((bottom - top) / step)) + 1);
}

void PlotWindow::zoom(int steps, double across)
{
    // Out no further once the whole dive is in view; in from the narrowest span that shows it
    // whole, so that the first step in is seen.
    const long widest = static_cast<long>(widestSpan()), span = static_cast<long>(span_);
    const long from = steps > 0 ? std::min(span, widest) : span;
    const auto wanted = static_cast<std::size_t>(std::clamp(from - steps, 0L, std::max(span, widest)));
    if (wanted == span_) return;
    // Scrolled back, the time under the pointer stays where it is; live, the present stays.
    if (viewEnd_) {
        const View v = view();
        const double at = v.to - (v.to - v.from) * (1 - across);
        viewEnd_ = at + kSpans[wanted].seconds * (1 - across);
    }
    span_ = wanted;
    keepInDive();
    viewMoved();
}

void PlotWindow::scroll(double share)
{
    const View v = view();
    // From the present, not from the end of its tick.
    viewEnd_ = viewEnd_.value_or(history_.now()) + share * (v.to - v.from);
    keepInDive();
    viewMoved();
}

void PlotWindow::backToLive()
{
    viewEnd_.reset();
    viewMoved();
}

void PlotWindow::viewMoved()
{
    live_->setEnabled(viewEnd_.has_value());
    changed_ = true;
    refresh();
}

void PlotWindow::showReplay(const QString& file)
{
    replayFile_ = file;
    setWindowTitle(QStringLiteral("深度曲线 — 回放 %1").arg(QFileInfo(file).fileName()));
}

void PlotWindow::markReplayEnd()
{
    if (replayEnded_) return;
    replayEnded_ = true;
    setWindowTitle(QStringLiteral("深度曲线 — 回放 %1（已结束）").arg(QFileInfo(replayFile_).fileName()));
    // A vertical line where the recording ends, as high as any depth can be.
    const double at = history_.now();
    replayEnd_ = new QLineSeries;
    replayEnd_->setName(QStringLiteral("回放结束"));
    replayEnd_->setPen(QPen(Qt::black, 1, Qt::DotLine));
    replayEnd_->append({{at, -1e4}, {at, 1e4}});
    depthChart_->addSeries(replayEnd_);
    replayEnd_->attachAxis(depthTime_);
    replayEnd_->attachAxis(metres_);
    changed_ = true;
    refresh();
}

QString PlotWindow::title(const View& v) const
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

QString PlotWindow::fileName(const View& v) const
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
    const View v = view();
    constexpr int kWidth = 800, kDepthHeight = 450, kMotorHeight = 300;
    constexpr double kScale = 2;
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    const int titleHeight = QFontMetrics(font).height() * 2;
    QImage image(QSize(kWidth, titleHeight + kDepthHeight + kMotorHeight) * kScale, QImage::Format_RGB32);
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
        renderChart(painter, depthView_, QRectF(0, titleHeight, kWidth, kDepthHeight));
        renderChart(painter, motorView_, QRectF(0, titleHeight + kDepthHeight, kWidth, kMotorHeight));
    }
    QImageWriter writer(path, "png");
    return writer.write(image) ? QString() : writer.errorString();
}

bool PlotWindow::savePicture(const QString& path) { return writePicture(path).isEmpty(); }

void PlotWindow::askAndSave()
{
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存图片"), fileName(view()),
                                                QStringLiteral("PNG 图片 (*.png)"));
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
