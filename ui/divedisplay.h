// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/clock.h"
#include "session/divereadout.h"
#include "telemetry/reading.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace sub {

class Alarm;
class LargeFigure;
class Session;

// "潜水显示": the dive as a pilot reads it from a step away. The current depth in large
// figures (its digits a fifth of the window's height, growing with the window), the target, the
// difference, the vertical speed, the time since the last record, the last entries of the log,
// and a banner across the top while the link is down or a replay plays. The mute button
// silences the alarm that sounds; "打开记录…" asks for a recorded dive to replay. It shows what
// the readout works out (session/divereadout.h), looked at in each tick and redrawn when it
// changed, four times a second at most.
class DiveDisplay final : public QWidget, private TelemetrySink {
    Q_OBJECT
public:
    static constexpr int kRedrawMs = 250;

    // Attaches itself to the session for the session's whole life; `alarm` may be null (no
    // alarm: no mute button). Its pace of drawing is on `clock` (the run's own: in a replay at
    // ×100 too, the screen's time). All of them outlive the display.
    DiveDisplay(Session& session, const DiveReadout& readout, Alarm* alarm, Clock& clock, QWidget* parent = nullptr);
    ~DiveDisplay() override;

    // Draws now what has changed since the last drawing.
    void refresh();

signals:
    // F2: the depth plot.
    void plotRequested();
    // "打开记录…".
    void openRecordingRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onTick(const TickReport& report) override;
    void draw();
    void scaleFonts();
    void showFigure(LargeFigure* label, const DiveReadout::Figure& figure);

    Session& session_;
    const DiveReadout& readout_;
    Alarm* alarm_;
    Clock& clock_;
    QLabel* banner_;
    LargeFigure* depth_;
    LargeFigure* target_;
    LargeFigure* difference_;
    LargeFigure* speed_;
    LargeFigure* sinceRecord_;
    QLabel* log_;
    QList<QLabel*> captions_;
    QPushButton* mute_;
    // When the last drawing that changed something was, on the screen's clock, not the run's
    // (a replay at ×100 runs the run's time a hundred times as fast).
    std::optional<TimePoint> drawnAt_;
    DiveReadout::Texts drawn_; // what the figures show: nothing, to begin with
};

} // namespace sub
