// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/run.h"
#include "ui/depthplot.h"
#include "ui/mainwindow.h"

#include <QTimer>

#include <memory>
#include <string>
#include <string_view>

namespace sub {

// The console's windows on a run: the timer that tells the run a tick is due, the main window,
// and the depth plot. The run outlives it.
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

    MainWindow& window() { return window_; }
    DepthPlot* plot() { return plot_.get(); }

private:
    void lineFailed(const PortError& error);

    Run& run_;
    MainWindow window_;
    QTimer* pollTimer_; // Timer1, the main window's
    std::unique_ptr<DepthPlot> plot_;
};

} // namespace sub
