// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/history.h"
#include "telemetry/reading.h"
#include "ui/depthplot.h"

#include <QWidget>

class QChart;
class QLineSeries;
class QValueAxis;

namespace sub {

// "深度曲线": the current and the target depth over the last five minutes, the depth axis
// pointing down, and the eight motors' adjustments in a panel below, drawn from the
// reading history. It is redrawn only when readings have arrived.
class PlotWindow final : public QWidget, public DepthPlot {
    Q_OBJECT
public:
    // What is drawn is redrawn from the history at most twice a second.
    static constexpr int kRefreshMs = 500;

    explicit PlotWindow(const ReadingHistory& history, QWidget* parent = nullptr);

    void onTick(const TickReport& report) override;
    QWidget& widget() override { return *this; }
    void refresh() override;
    bool savePicture(const QString& path) override;

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void askAndSave();

private:
    void scrollTo(double seconds);

    const ReadingHistory& history_;
    PerField<QLineSeries*> series_{};
    QValueAxis* depthTime_ = nullptr;
    QValueAxis* motorTime_ = nullptr;
    bool changed_ = true;
};

} // namespace sub
