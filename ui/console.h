// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dive/run.h"
#include "session/divereadout.h"
#include "ui/depthplot.h"
#include "ui/mainwindow.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sub {

class DiveDisplay;
class ReplayBar;

// The console's windows on a run: the timer that tells the run a tick is due, the main window,
// the depth plot and the dive display. The run outlives it.
class Console {
public:
    explicit Console(Run& run);
    ~Console();

    // Starts the run on the device (a replay: its capture), then the timer, and shows the main
    // window; false when the run could not start (told then: a port error in its box).
    bool start(const std::string& device);
    // Why the run ends, for the recording's last line; the first reason counts.
    void end(std::string_view why) { run_.stop(why); }
    // Opens the depth plot, or brings it to the front (F2). False, with the reason on
    // stderr, when the plot module is missing.
    bool showPlot();
    // Opens the dive display, or brings it to the front (F3 in the main window and the plot).
    void showDiveDisplay();
    // The dive display opens in the night's colours (--night); N switches it there.
    void nightMode(bool night) { night_ = night; }
    // "打开记录…": the recorded dives of the recording's folder (or the one last used); the one
    // chosen is replayed by a console of its own, this run untouched.
    void openRecording();

    MainWindow& window() { return window_; }
    DepthPlot* plot() { return plot_.get(); }
    DiveDisplay* diveDisplay() { return diveDisplay_.get(); }

    // Starts the replay of a recorded dive, FILE: `subconsole --replay FILE --plot`, detached.
    // False when it could not be started.
    std::function<bool(const QString& file)> startReplay;

    // What the timer does each time it fires: tells the run a tick (or a replay's step) is due.
    void timerFired();

    // Set when nothing the operator gave chose the port (a start from the menu): a port that
    // cannot be opened at start is reported by `choose`, which returns another device to try
    // (nothing: the run does not start), and `opened` is told of a chosen one that opened.
    struct PortOffer {
        std::function<std::optional<std::string>(const PortError&)> choose;
        std::function<void(const std::string& device)> opened;
    };
    PortOffer portOffer;

private:
    void lineFailed(const PortError& error);
    void refreshDiveDisplay();
    void replayRewound();

    Run& run_;
    MainWindow window_;
    QTimer* pollTimer_; // Timer1, the main window's
    std::unique_ptr<DepthPlot> plot_;
    // For the whole run, so that a display opened late has the last log entries.
    DiveReadout readout_;
    std::unique_ptr<DiveDisplay> diveDisplay_;
    // A replay's players, one in each window that has one.
    QList<ReplayBar*> replayBars_;
    bool night_ = false;
};

} // namespace sub
