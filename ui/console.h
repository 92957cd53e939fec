// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/recorder.h"
#include "serial/serialport.h"
#include "telemetry/history.h"
#include "ui/mainwindow.h"
#include "ui/plotview.h"

#include <memory>

namespace sub {

// The whole console for one run: the main window on a port, the reading history and the
// depth plot it feeds, and the recording when there is one.
class Console {
public:
    Console(SerialPort& port, std::unique_ptr<Recorder> recorder = nullptr);
    ~Console();

    // Opens the port and shows the main window; false when the port could not be opened.
    bool start();
    // Opens the depth plot, or brings it to the front (F2). False, with the reason on
    // stderr, when the plot module is missing.
    bool showPlot();

    MainWindow& window() { return window_; }
    PlotView* plot() { return plot_.get(); }
    Recorder* recorder() { return recorder_.get(); }
    ReadingHistory& history() { return history_; }

private:
    MainWindow window_;
    ReadingHistory history_;
    std::unique_ptr<PlotView> plot_;
    std::unique_ptr<Recorder> recorder_;
};

} // namespace sub
