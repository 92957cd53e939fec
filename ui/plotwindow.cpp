// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/plotwindow.h"

#include "telemetry/fieldtable.h"

#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include <cmath>

namespace sub {
namespace {

QValueAxis* axis(QChart* chart, const QString& title, Qt::Alignment where)
{
    auto* a = new QValueAxis;
    a->setTitleText(title);
    a->setLabelFormat("%.0f");
    chart->addAxis(a, where);
    return a;
}

} // namespace

PlotWindow::PlotWindow(const ReadingHistory& history, QWidget* parent) : QWidget(parent), history_(history)
{
    setObjectName("depthPlot");
    setWindowTitle(QStringLiteral("深度曲线"));
    resize(760, 620);

    auto* depth = new QChart;
    depth->setTitle(QStringLiteral("深度"));
    depthTime_ = axis(depth, QStringLiteral("时间（秒）"), Qt::AlignBottom);
    QValueAxis* metres = axis(depth, QStringLiteral("深度（米）"), Qt::AlignLeft);
    metres->setReverse(true); // deeper is lower
    metres->setRange(0, 60);

    auto* motors = new QChart;
    motors->setTitle(QStringLiteral("电机调节量"));
    motorTime_ = axis(motors, QStringLiteral("时间（秒）"), Qt::AlignBottom);
    QValueAxis* percent = axis(motors, QStringLiteral("%"), Qt::AlignLeft);
    percent->setRange(-100, 100);

    for (const FieldRow& row : kFieldTable) {
        auto* s = new QLineSeries;
        s->setName(QString::fromUtf8(row.series.data(), static_cast<qsizetype>(row.series.size())));
        switch (row.panel) {
        case PlotPanel::Depth:
            depth->addSeries(s);
            s->attachAxis(depthTime_);
            s->attachAxis(metres);
            break;
        case PlotPanel::Motors:
            motors->addSeries(s);
            s->attachAxis(motorTime_);
            s->attachAxis(percent);
            break;
        }
        series_[row.field] = s;
    }

    auto* depthView = new QChartView(depth);
    depthView->setRenderHint(QPainter::Antialiasing);
    auto* motorView = new QChartView(motors);
    motorView->setRenderHint(QPainter::Antialiasing);
    auto* save = new QPushButton(QStringLiteral("保存图片…"));
    save->setObjectName("savePicture");
    connect(save, &QPushButton::clicked, this, &PlotWindow::askAndSave);
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this, &PlotWindow::askAndSave);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(depthView, 3);
    layout->addWidget(motorView, 2);
    layout->addLayout(buttons);

    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &PlotWindow::refresh);
    timer->start(kRefreshMs);
    refresh();
}

void PlotWindow::onTick(const TickReport& report)
{
    if (!report.readings.empty()) changed_ = true;
}

void PlotWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void PlotWindow::refresh()
{
    // Closed, it costs nothing; it catches up when it is shown again.
    if (!changed_ || !isVisible()) return;
    changed_ = false;
    const double now = history_.now();
    const double from = now - kWindowSeconds;
    for (const Field f : allFields()) {
        // One point for each half second: the last reading in it.
        QList<QPointF> points;
        for (const ReadingHistory::Point& p : history_.points(f)) {
            if (p.seconds < from) continue;
            const QPointF point{p.seconds, p.value / 100.0};
            if (!points.isEmpty() && std::floor(points.back().x() / kSecondsPerPoint) == std::floor(p.seconds / kSecondsPerPoint))
                points.back() = point;
            else
                points.append(point);
        }
        series_[f]->replace(points);
    }
    scrollTo(now);
}

void PlotWindow::scrollTo(double seconds)
{
    const double from = std::max(0.0, seconds - kWindowSeconds);
    const double to = std::max(seconds, 10.0);
    depthTime_->setRange(from, to);
    motorTime_->setRange(from, to);
}

bool PlotWindow::savePicture(const QString& path) { return grab().save(path, "PNG"); }

void PlotWindow::askAndSave()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存图片"), "depth-plot.png",
                                                      QStringLiteral("PNG 图片 (*.png)"));
    if (!path.isEmpty()) savePicture(path);
}

} // namespace sub

sub::DepthPlot* subconsoleCreateDepthPlot(const sub::ReadingHistory& history)
{
    return new sub::PlotWindow(history);
}
