// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mqtt/mqttpublishing.h"
#include "recording/recorder.h"
#include "recording/replay.h"
#include "serial/serialport.h"
#include "session/session.h"
#include "telemetry/history.h"
#include "ui/mainwindow.h"
#include "ui/depthplot.h"

#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace sub {

// The console's windows on a session: the 100 ms timer that reads the port and ticks the
// session, the main window, the reading history and the depth plot it feeds, and the
// recording when there is one (in `recordDir`, see Recorder::checkDirectory), and the publishing
// to a broker when there is. The port and the session outlive it.
class Console {
public:
    static constexpr int kPollIntervalMs = 100;

    // The replay's steps: fine enough that ×1 feeds at most one tick a step.
    static constexpr int kReplayStepMs = 20;

    // `wallAtStart` is the time of day the run starts at (a replay's: when it was recorded).
    Console(SerialPort& port, Session& session, std::filesystem::path recordDir = {},
            std::unique_ptr<MqttPublishing> mqtt = nullptr,
            std::chrono::system_clock::time_point wallAtStart = std::chrono::system_clock::now());
    ~Console();

    // Opens the device as port 1, starts the recording once the port is open (so that a
    // failed start leaves no files), starts the timer and shows the main window; false when
    // the port could not be opened or the recording not started (told then).
    bool start(const std::string& device);
    // Plays the capture `file` from `feed` at `speed` instead: no port, no command sent; at its
    // end stderr and the plot say so, and the window stays with its last values, greyed.
    // False when the recording could not be started (told on stderr).
    bool startReplay(std::unique_ptr<CaptureFeed> feed, const QString& file, double speed);
    // Why the run ends, for the recording's last line; the first reason counts.
    void end(std::string_view why);
    bool replayOver() const { return replay_ && replay_->ended(); }
    // Opens the depth plot, or brings it to the front (F2). False, with the reason on
    // stderr, when the plot module is missing.
    bool showPlot();

    MainWindow& window() { return window_; }
    DepthPlot* plot() { return plot_.get(); }
    ReadingHistory& history() { return history_; }

private:
    bool startRecording();
    void portFailed(const PortError& error);
    void replayEnded();

    SerialPort& port_;
    Session& session_;
    MainWindow window_;
    QTimer* pollTimer_; // Timer1, the main window's
    const TimePoint started_ = SteadyClock::now();
    ReadingHistory history_;
    std::unique_ptr<CaptureFeed> replayFeed_;
    std::unique_ptr<Replay> replay_;
    QString replayFile_;
    std::unique_ptr<DepthPlot> plot_;
    std::filesystem::path recordDir_;
    std::unique_ptr<MqttPublishing> mqtt_;
    // Last, so that it goes first: a write failing as it closes still reaches the window.
    std::unique_ptr<Recorder> recorder_;
};

} // namespace sub
