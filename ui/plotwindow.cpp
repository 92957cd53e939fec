// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/plotwindow.h"

#include "telemetry/fieldtable.h"

#include <QCategoryAxis>
#include <QChart>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QKeyEvent>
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

// Ten colours that a pilot tells apart at a glance (Tableau 10), in field order.
constexpr std::array<QRgb, kFieldCount> kColours{0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd,
                                                 0x8c564b, 0xe377c2, 0x7f7f7f, 0xbcbd22, 0x17becf};

// The shallowest bottom the depth axis is given, so that a dive at the surface is not a
// magnified ripple.
constexpr double kLeastDepthShown = 5;

QString seriesName(Field f)
{
    const std::string_view name = rowOf(f).series;
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

bool onDepthPanel(Field f) { return rowOf(f).panel == PlotPanel::Depth; }

QPen penOf(Field f)
{
    QPen pen(QColor::fromRgb(kColours[indexOf(f)]), onDepthPanel(f) ? 2.5 : 1.5);
    if (f == Field::TargetDepth) pen.setStyle(Qt::DashLine);
    return pen;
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
    a->setLabelFormat("%.0f");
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
    depthChart_->setTitle(QStringLiteral("深度"));
    depthTime_ = timeAxis(depthChart_);
    metres_ = valueAxis(depthChart_, QStringLiteral("深度（米）"));
    metres_->setReverse(true); // deeper is lower, the surface at the top

    motorChart_ = new QChart;
    motorChart_->setTitle(QStringLiteral("电机调节量"));
    motorTime_ = timeAxis(motorChart_);
    percent_ = valueAxis(motorChart_, QStringLiteral("%"));
    percent_->setRange(-100, 100);
    percent_->setTickCount(5);

    // The target first, so that the current depth is drawn over it.
    addLine(Field::TargetDepth);
    for (const Field f : allFields())
        if (f != Field::TargetDepth) addLine(f);

    depthView_ = addChartView(depthChart_, QStringLiteral("深度曲线图：当前深度与目标深度"));
    motorView_ = addChartView(motorChart_, QStringLiteral("电机调节量曲线图：电机1至电机8"));

    live_ = new QPushButton(QStringLiteral("回到实时"));
    live_->setObjectName("backToLive");
    live_->setEnabled(false);
    connect(live_, &QPushButton::clicked, this, &PlotWindow::backToLive);
    auto* save = new QPushButton(QStringLiteral("保存图片…"));
    save->setObjectName("savePicture");
    connect(save, &QPushButton::clicked, this, &PlotWindow::askAndSave);
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this, &PlotWindow::askAndSave);

    // The console opens the recorded dive chosen; the plot only offers the button.
    auto* open = new QPushButton(QStringLiteral("打开记录…"));
    open->setObjectName("openRecording");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open);
    buttons->addStretch();
    buttons->addWidget(live_);
    buttons->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(depthView_, 3);
    layout->addWidget(motorView_, 2);
    layout->addLayout(buttons);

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

QLineSeries* PlotWindow::addLine(Field f)
{
    const bool depth = onDepthPanel(f);
    QChart* chart = depth ? depthChart_ : motorChart_;
    auto* line = new QLineSeries;
    line->setName(seriesName(f));
    line->setPen(penOf(f));
    chart->addSeries(line);
    line->attachAxis(depth ? depthTime_ : motorTime_);
    line->attachAxis(depth ? metres_ : percent_);
    // One entry in the legend for each field, however often its line is broken.
    if (!lines_[f].empty())
        for (QLegendMarker* marker : chart->legend()->markers(line)) marker->setVisible(false);
    lines_[f].push_back(line);
    return line;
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

double PlotWindow::spanSeconds() const { return kSpans[span_].seconds; }

double PlotWindow::viewEnd() const
{
    // Live, the view moves on a tick at a time, the present in its last tick: between two
    // moves only the lines grow, which costs a fraction of moving the axis.
    if (viewEnd_) return *viewEnd_;
    const double tick = kSpans[span_].tick;
    return std::ceil(history_.now() / tick) * tick;
}

void PlotWindow::refresh()
{
    // Closed, it costs nothing; it catches up when it is shown again. It is drawn again when
    // readings came or the view moved (live, with the clock).
    if (!isVisible()) return;
    const double to = viewEnd(), from = to - spanSeconds();
    if (!changed_ && to == drawnTo_) return;
    changed_ = false;
    drawnTo_ = to;
    for (const Field f : allFields()) draw(f, from, to, spanSeconds() / kPointsAcross);
    showTimes(from, to);
    scaleDepth();
}

void PlotWindow::draw(Field f, double from, double to, double step)
{
    const std::deque<ReadingHistory::Point>& points = history_.points(f);
    // From the last point before the view to the first after it, so that lines run to its edges.
    auto it = std::lower_bound(points.begin(), points.end(), from,
                               [](const ReadingHistory::Point& p, double t) { return p.seconds < t; });
    if (it != points.begin()) --it;
    std::vector<QList<QPointF>> stretches(1);
    for (; it != points.end(); ++it) {
        if (it->afterSilence && !stretches.back().isEmpty() && stretches.size() < kMostStretches) stretches.emplace_back();
        QList<QPointF>& line = stretches.back();
        const QPointF point{it->seconds, it->value / 100.0};
        const qsizetype n = line.size();
        // The last reading in each step of time; and a level stretch is drawn by its two ends.
        if ((n && std::floor(line.back().x() / step) == std::floor(point.x() / step)) ||
            (n >= 2 && line[n - 1].y() == point.y() && line[n - 2].y() == point.y()))
            line.back() = point;
        else
            line.append(point);
        if (it->seconds > to) break;
    }
    while (lines_[f].size() < stretches.size()) {
        addLine(f);
        // A new stretch of the target is added over the current depth: put the current back on top.
        if (f == Field::TargetDepth)
            for (QLineSeries* current : lines_[Field::CurrentDepth]) {
                depthChart_->removeSeries(current);
                depthChart_->addSeries(current);
                current->attachAxis(depthTime_);
                current->attachAxis(metres_);
                if (current != lines_[Field::CurrentDepth].front())
                    for (QLegendMarker* marker : depthChart_->legend()->markers(current)) marker->setVisible(false);
            }
    }
    for (std::size_t i = 0; i < lines_[f].size(); ++i) {
        QLineSeries* line = lines_[f][i];
        if (i < stretches.size()) line->replace(stretches[i]);
        else if (line->count()) line->clear();
    }
}

void PlotWindow::showTimes(double from, double to)
{
    const double tick = kSpans[span_].tick;
    for (QCategoryAxis* axis : {depthTime_, motorTime_}) axis->setRange(from, to);
    // The labels change only when the view passes a round time.
    const double first = std::floor(from / tick) * tick, last = std::ceil(to / tick) * tick;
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
    const std::size_t wanted = static_cast<std::size_t>(
        std::clamp<long>(static_cast<long>(span_) - steps, 0, static_cast<long>(kSpans.size()) - 1));
    if (wanted == span_) return;
    // Scrolled back, the time under the pointer stays where it is; live, the present stays.
    if (viewEnd_) {
        const double at = *viewEnd_ - spanSeconds() * (1 - across);
        viewEnd_ = at + kSpans[wanted].seconds * (1 - across);
    }
    span_ = wanted;
    viewMoved();
}

void PlotWindow::scroll(double share)
{
    const double now = history_.now();
    if (!viewEnd_) viewEnd_ = now; // from the present, not from the end of its tick
    double first = now;
    for (const Field f : allFields())
        if (!history_.points(f).empty()) first = std::min(first, history_.points(f).front().seconds);
    // Back as far as the dive began, forward up to the present, where the view is live again.
    const double end = std::max(viewEnd() + share * spanSeconds(), std::min(now, first + spanSeconds()));
    if (end >= now) viewEnd_.reset();
    else viewEnd_ = end;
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

void PlotWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left: scroll(-0.1); break;
    case Qt::Key_Right: scroll(0.1); break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: zoom(1, 1); break;
    case Qt::Key_Minus: zoom(-1, 1); break;
    case Qt::Key_End: backToLive(); break;
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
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

int PlotWindow::pointCount(Field f) const
{
    int n = 0;
    for (const QLineSeries* line : lines_[f]) n += line->count();
    return n;
}

QString PlotWindow::title() const
{
    std::optional<double> from, to;
    for (const Field f : allFields()) {
        if (history_.points(f).empty()) continue;
        from = std::min(from.value_or(history_.points(f).front().seconds), history_.points(f).front().seconds);
        to = std::max(to.value_or(history_.points(f).back().seconds), history_.points(f).back().seconds);
    }
    QStringList parts{QStringLiteral("深度曲线")};
    if (!replayFile_.isEmpty()) parts << QStringLiteral("回放 %1").arg(QFileInfo(replayFile_).fileName());
    else if (!diveName_.isEmpty()) parts << diveName_;
    if (from) parts << timeOfDay(*from, "yyyy-MM-dd HH:mm:ss") + QStringLiteral(" 至 ") + timeOfDay(*to, "HH:mm:ss");
    return parts.join(QStringLiteral(" — "));
}

QString PlotWindow::writePicture(const QString& path)
{
    // The charts alone, under a title that says which dive and when.
    const QPixmap depth = depthView_->grab(), motors = motorView_->grab();
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    const int titleHeight = QFontMetrics(font).height() * 2;
    QImage image(std::max(depth.width(), motors.width()), titleHeight + depth.height() + motors.height(),
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, image.width(), titleHeight), Qt::AlignCenter, title());
        painter.drawPixmap(0, titleHeight, depth);
        painter.drawPixmap(0, titleHeight + depth.height(), motors);
    }
    QImageWriter writer(path, "png");
    return writer.write(image) ? QString() : writer.errorString();
}

bool PlotWindow::savePicture(const QString& path) { return writePicture(path).isEmpty(); }

void PlotWindow::askAndSave()
{
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存图片"), "depth-plot.png",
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
