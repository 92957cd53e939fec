#pragma once

#include "telemetry/field.h"
#include "telemetry/history.h"
#include "telemetry/reading.h"

#include <QWidget>

class QChart;
class QLineSeries;
class QValueAxis;

namespace sub {

// "深度曲线": the current and the target depth over the last five minutes, the depth axis
// pointing down, and the eight motors' adjustments in a panel below, drawn from the
// reading history. It is redrawn only when readings have arrived.
class PlotWindow final : public QWidget, public TelemetrySink {
    Q_OBJECT
public:
    static constexpr double kWindowSeconds = 300;
    // What is drawn is redrawn from the history at most twice a second, with a point for
    // each half second of it (the last reading in it): six hundred points a line.
    static constexpr int kRefreshMs = 500;
    static constexpr double kSecondsPerPoint = 0.5;
    static constexpr int kMostPoints = static_cast<int>(kWindowSeconds / kSecondsPerPoint) + 1;

    explicit PlotWindow(const ReadingHistory& history, QWidget* parent = nullptr);

    void onTick(const TickReport& report) override;
    // Draws what the history holds now, if readings came since the last time.
    void refresh();

    // What it shows, as a picture.
    bool savePicture(const QString& path);
    int pointCount(Field f) const;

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
