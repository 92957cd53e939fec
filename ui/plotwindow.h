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
// pointing down, and the eight motors' adjustments in a panel below. Drawn from the
// reading history when it opens, then point by point as readings arrive.
class PlotWindow final : public QWidget, public TelemetrySink {
    Q_OBJECT
public:
    static constexpr double kWindowSeconds = 300;

    explicit PlotWindow(const ReadingHistory& history, QWidget* parent = nullptr);

    void onTick(const TickReport& report) override;

    // What it shows, as a picture.
    bool savePicture(const QString& path);
    int pointCount(Field f) const;

private slots:
    void askAndSave();

private:
    void addPoint(Field f, double seconds, Hundredths value);
    void scrollTo(double seconds);

    const ReadingHistory& history_;
    PerField<QLineSeries*> series_{};
    QValueAxis* depthTime_ = nullptr;
    QValueAxis* motorTime_ = nullptr;
};

} // namespace sub
