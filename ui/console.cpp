// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/console.h"

#include "ui/porterrorreport.h"

#include <QCoreApplication>

#include <cstdio>

namespace sub {

Console::Console(SerialPort& port, Session& session, std::filesystem::path recordDir,
                 std::unique_ptr<MqttPublishing> mqtt, std::chrono::system_clock::time_point wallAtStart)
    : port_(port), session_(session), window_(session), pollTimer_(new QTimer(&window_)),
      history_(started_, wallAtStart), recordDir_(std::move(recordDir)), mqtt_(std::move(mqtt))
{
    pollTimer_->setObjectName("Timer1");
    pollTimer_->setInterval(kPollIntervalMs);
    QObject::connect(pollTimer_, &QTimer::timeout, [this] {
        // The read first: a line found gone in it is gone as of the tick's time.
        const std::vector<std::uint8_t> bytes = port_.read();
        session_.tick(bytes, SteadyClock::now());
    });
    QObject::connect(&window_, &MainWindow::plotRequested, [this] { showPlot(); });
    QObject::connect(&window_, &MainWindow::ending, [this](const QString& why) { end(why.toStdString()); });
    session_.addSink(history_);
    if (mqtt_) {
        session_.addSink(mqtt_->publisher());
        session_.addLogListener(mqtt_->publisher());
    }
}

Console::~Console()
{
    // The port outlives the console: nothing it reports may reach the window after this.
    port_.onFailure = nullptr;
}

bool Console::start(const std::string& device)
{
    if (const auto error = port_.open(device)) {
        reportPortError(*error, &window_);
        return false;
    }
    if (!startRecording()) return false;
    port_.onFailure = [this](const PortError& error) { portFailed(error); };
    pollTimer_->start();
    window_.show();
    return true;
}

bool Console::startRecording()
{
    if (recordDir_.empty()) return true;
    std::string error;
    const auto notify = [this](const Recorder::Notice& notice) {
        std::fprintf(stderr, "subconsole: %s\n", notice.stderrText.c_str());
        session_.note(notice.logText);
    };
    // Timed from the console's start, as a replay's ticks are.
    recorder_ = Recorder::start(recordDir_, error, notify, SteadyClock::now, std::chrono::system_clock::now, {}, started_);
    if (!recorder_) {
        std::fprintf(stderr, "subconsole: %s\n", error.c_str());
        return false;
    }
    const Recorder::Files& files = recorder_->files();
    std::fprintf(stderr, "subconsole: recording to %s, %s and %s\n", files.raw.c_str(), files.csv.c_str(),
                 files.log.c_str());
    session_.addSink(*recorder_);
    session_.addLogListener(*recorder_);
    return true;
}

void Console::end(std::string_view why)
{
    if (recorder_) recorder_->end(why);
}

bool Console::startReplay(std::unique_ptr<CaptureFeed> feed, const QString& file, double speed)
{
    if (!startRecording()) return false;
    replayFeed_ = std::move(feed);
    replay_ = std::make_unique<Replay>(session_, *replayFeed_, speed, started_);
    replayFile_ = file;
    session_.refuseCommands();
    auto* steps = new QTimer(&window_);
    steps->setObjectName("replaySteps");
    steps->setInterval(kReplayStepMs);
    QObject::connect(steps, &QTimer::timeout, [this, steps] {
        if (replay_->step(SteadyClock::now())) return;
        steps->stop();
        replayEnded();
    });
    steps->start();
    window_.show();
    return true;
}

void Console::replayEnded()
{
    const std::string file = replayFile_.toLocal8Bit().toStdString();
    const double seconds = std::chrono::duration<double>(replay_->played()).count();
    if (const std::string error = replay_->error(); !error.empty())
        std::fprintf(stderr, "subconsole: the replay of %s stopped after %.1f s recorded: %s\n", file.c_str(), seconds,
                     error.c_str());
    else
        std::fprintf(stderr, "subconsole: the replay of %s has ended (%.1f s recorded)\n", file.c_str(), seconds);
    std::fflush(stderr);
    if (plot_) plot_->markReplayEnd();
}

void Console::portFailed(const PortError& error)
{
    if (session_.lineLost(SteadyClock::now())) return;
    pollTimer_->stop();
    // Report from the event loop, not from inside the port's own error callback.
    QMetaObject::invokeMethod(
        &window_,
        [this, error] {
            // Every value greys at once, behind the error box, not a second later or never.
            session_.endLine(SteadyClock::now());
            end(portErrorLine(error).toStdString());
            reportPortError(error, window_.isVisible() ? &window_ : nullptr);
            QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
}

bool Console::showPlot()
{
    if (!plot_) {
        QString error;
        plot_ = loadDepthPlot(history_, error);
        if (!plot_) {
            std::fprintf(stderr, "subconsole: the depth plot is not available: %s\n", error.toLocal8Bit().constData());
            return false;
        }
        session_.addSink(*plot_);
        if (recorder_) plot_->setDiveName(QString::fromStdString(recorder_->files().raw.stem().string()));
        if (replay_) plot_->showReplay(replayFile_);
        if (replay_ && replay_->ended()) plot_->markReplayEnd();
    }
    QWidget& plot = plot_->widget();
    plot.show();
    plot.raise();
    plot.activateWindow();
    return true;
}

} // namespace sub
