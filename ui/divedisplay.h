// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/clock.h"
#include "session/divereadout.h"
#include "telemetry/reading.h"

#include <QWidget>

#include <optional>

class QGridLayout;
class QLabel;
class QPushButton;

namespace sub {

class Alarm;
class BannerLabel;
class LargeFigure;
class RecentLogView;
class Session;

// "潜水显示": the dive as a pilot reads it from a step away. The current depth in large
// figures (its digits a fifth of the window's height, growing with the window), how far from the
// target and which way, the target, the vertical speed, the time since the last record, the
// dive's time and its deepest, the last entries of the log, and a banner across the top while
// the link is down, the depth alarm warns, a motor is saturated or a replay plays. Everything
// fits at any size from its least, 320 × 400: the type is made smaller until it does. "标记"
// (or M) marks the moment; the mute button silences the alarm that sounds; "打开记录…" asks for
// a recorded dive to replay; N switches to the night's colours and back. It shows what the
// readout works out (session/divereadout.h), looked at in each tick and redrawn when it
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
    // A bar of its own above the buttons (a replay's player: ui/replaybar.h), which the display
    // makes room for as for the rest.
    void addBar(QWidget* bar);
    // Dark, the figures in a dim amber: for a night at the water, where a bright screen blinds.
    void setNight(bool night);
    bool night() const { return night_; }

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
    void arrange();
    void scaleFonts();
    void applyFonts(double scale);
    void showFigure(LargeFigure* label, const DiveReadout::Figure& figure);
    void colourBanner(const DiveReadout::Texts& texts);
    QColor staleColour() const;

    Session& session_;
    const DiveReadout& readout_;
    Alarm* alarm_;
    Clock& clock_;
    BannerLabel* banner_;
    LargeFigure* depth_;
    LargeFigure* difference_;
    LargeFigure* target_;
    LargeFigure* speed_;
    LargeFigure* sinceRecord_;
    LargeFigure* diveTime_;
    LargeFigure* maxDepth_;
    RecentLogView* log_;
    QLabel* quality_; // how much of the last minute came damaged
    QList<QLabel*> captions_;
    QGridLayout* body_;
    QGridLayout* figures_;
    bool wide_ = false;
    QPushButton* mark_;
    QPushButton* mute_;
    bool night_ = false;
    // When the last drawing that changed something was, on the screen's clock, not the run's
    // (a replay at ×100 runs the run's time a hundred times as fast).
    std::optional<TimePoint> drawnAt_;
    // What the figures show; nothing before the first drawing and after a change of colours.
    std::optional<DiveReadout::Texts> drawn_;
};

} // namespace sub
