// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/console.h"

#include "ui/porterrorreport.h"

#include <QCoreApplication>

#include <cstdio>

namespace sub {

Console::Console(SerialPort& port, Session& session, std::unique_ptr<Recorder> recorder,
                 std::chrono::system_clock::time_point wallAtStart)
    : port_(port), session_(session), window_(session), pollTimer_(new QTimer(&window_)),
      history_(started_, wallAtStart), recorder_(std::move(recorder))
{
    pollTimer_->setObjectName("Timer1");
    pollTimer_->setInterval(kPollIntervalMs);
    QObject::connect(pollTimer_, &QTimer::timeout, [this] { session_.tick(port_.read(), SteadyClock::now()); });
    QObject::connect(&window_, &MainWindow::plotRequested, [this] { showPlot(); });

    session_.addSink(history_);
    if (recorder_) {
        session_.addSink(*recorder_);
        session_.addLogListener(*recorder_);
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
    port_.onFailure = [this](const PortError& error) { portFailed(error); };
    pollTimer_->start();
    window_.show();
    return true;
}

void Console::startReplay(std::unique_ptr<CaptureFeed> feed, const QString& file, double speed)
{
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
