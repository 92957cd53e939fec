// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/console.h"

#include "recording/recorder.h"
#include "ui/porterrorreport.h"

#include <QCoreApplication>

#include <cstdio>

namespace sub {

Console::Console(Run& run) : run_(run), window_(run.session()), pollTimer_(new QTimer(&window_))
{
    pollTimer_->setObjectName("Timer1");
    QObject::connect(pollTimer_, &QTimer::timeout, [this] { run_.tickDue(); });
    QObject::connect(&window_, &MainWindow::plotRequested, [this] { showPlot(); });
    QObject::connect(&window_, &MainWindow::ending, [this](const QString& why) { end(why.toStdString()); });
    Run::Front front;
    front.say = [](const std::string& line) {
        std::fprintf(stderr, "subconsole: %s\n", line.c_str());
        std::fflush(stderr);
    };
    front.lineFailed = [this](const PortError& error) { lineFailed(error); };
    front.replayEnded = [this] {
        if (plot_) plot_->markReplayEnd();
    };
    run_.setFront(std::move(front));
}

Console::~Console()
{
    // The run outlives the windows: nothing it shows may reach them after this.
    if (plot_) run_.session().removeSink(*plot_);
    run_.setFront({});
}

bool Console::start(const std::string& device)
{
    if (const auto failure = run_.start(device)) {
        if (failure->port) reportPortError(*failure->port, &window_);
        else std::fprintf(stderr, "subconsole: %s\n", failure->text.c_str());
        return false;
    }
    pollTimer_->setInterval(static_cast<int>(run_.tickInterval().count()));
    pollTimer_->start();
    window_.show();
    return true;
}

void Console::lineFailed(const PortError& error)
{
    pollTimer_->stop();
    // The error box may wait a long time for a pilot who is not looking: the warning goes on.
    if (run_.alarm()) {
        auto* reminder = new QTimer(&window_);
        QObject::connect(reminder, &QTimer::timeout, [this] { run_.remindAlarm(); });
        reminder->start(static_cast<int>(Run::kTickInterval.count()));
    }
    // Reported from the event loop, not from inside the tick.
    QMetaObject::invokeMethod(
        &window_,
        [this, error] {
            reportPortError(error, window_.isVisible() ? &window_ : nullptr);
            QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
}

bool Console::showPlot()
{
    if (!plot_) {
        QString error;
        plot_ = loadDepthPlot(run_.history(), error);
        if (!plot_) {
            std::fprintf(stderr, "subconsole: the depth plot is not available: %s\n", error.toLocal8Bit().constData());
            return false;
        }
        run_.session().addSink(*plot_);
        if (const Recorder* recorder = run_.recorder())
            plot_->setDiveName(QString::fromStdString(recorder->files().raw.stem().string()));
        if (run_.replaying()) plot_->showReplay(QString::fromStdString(run_.info().source));
        if (run_.replayOver()) plot_->markReplayEnd();
    }
    QWidget& plot = plot_->widget();
    plot.show();
    plot.raise();
    plot.activateWindow();
    return true;
}

} // namespace sub
