// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/history.h"
#include "telemetry/reading.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace sub {

// The depth plot as the console sees it. The plot and Qt Charts behind it live in a module
// of their own, loaded the first time the plot is opened: until then they cost the console
// neither start-up time nor memory.
class DepthPlot : public TelemetrySink {
public:
    // Across the plot, this many steps of time (two pixels wide or so): a line between two
    // different values spans at most one of them, so that a change is drawn where it came and a
    // held value stays level (telemetry/linethinning.h)...
    static constexpr int kPointsAcross = 300;
    // ...and a line is broken at most this many times in view (after that, it is bridged).
    static constexpr int kMostStretches = 50;
    // About one point a step for a value on the move, two for a level stretch; never more than
    // two a step, and the two ends of each stretch.
    static constexpr int kMostPoints = 2 * (kPointsAcross + kMostStretches + 1);

    virtual QWidget& widget() = 0;
    // Draws what the history holds now, if readings came or the view moved since the last time.
    virtual void refresh() = 0;
    // The two charts under a title, as a PNG picture; false when it could not be written.
    virtual bool savePicture(const QString& path) = 0;
    // What the saved picture's title names the dive by (the recording's or the capture's name).
    virtual void setDiveName(const QString& name) = 0;
    // The plot shows a replay of `file`; then, that the replay has ended. Shown again (a
    // replay played again from its start), it forgets its end, its marks and its alarms.
    virtual void showReplay(const QString& file) = 0;
    virtual void markReplayEnd() = 0;
    // What the plot's "打开记录…" does: the console lists the recorded dives and replays one.
    virtual void onOpenRecording(std::function<void()> open) = 0;
    // What its "标记" (and M) does: the console marks the moment (nothing: a replay, whose marks
    // are the recorded run's; the button is unavailable then). Every mark a tick carries is
    // drawn as a line of its own, numbered, across the charts.
    virtual void onMark(std::function<void()> mark) = 0;
    // Where its save dialog starts: the folder of the recording (or of the capture replayed).
    virtual void setPictureFolder(const QString& folder) = 0;
    // Whether the depth alarm warns, asked at every tick: the times it did are marked on the
    // depth chart.
    virtual void followDepthAlarm(std::function<bool()> warns) = 0;
    // A bar of its own under the charts (a replay's player, ui/replaybar.h), which takes the
    // keys ←, →, Home and End from the plot's view; the view still moves by the wheel and a drag.
    virtual void addBar(QWidget* bar) = 0;
};

// Loads the plot module and makes a plot of `history`; empty, with the reason in `error`,
// when the module cannot be found or loaded. The module is looked for beside the program,
// in ../lib/<multiarch>/subconsole when installed, or where SUBCONSOLE_PLOT_MODULE says.
std::unique_ptr<DepthPlot> loadDepthPlot(const ReadingHistory& history, QString& error);

} // namespace sub

// What the module exports.
extern "C" sub::DepthPlot* subconsoleCreateDepthPlot(const sub::ReadingHistory& history);
