// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/console.h"

#include "recording/recorder.h"
#include "serial/portdevice.h"
#include "stdio/standardstreams.h"
#include "ui/divedisplay.h"
#include "ui/porterrorreport.h"
#include "ui/recordingsdialog.h"
#include "ui/replaybar.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QShortcut>

namespace sub {

Console::Console(Run& run)
    : run_(run), window_(run.session()), pollTimer_(new QTimer(&window_)), readout_(run.session())
{
    startReplay = [](const QString& file) {
        return QProcess::startDetached(QCoreApplication::applicationFilePath(), {"--replay", file, "--plot"});
    };
    // The dive so far, for a plot opened later.
    run_.keepHistory();
    run_.session().addSink(readout_);
    run_.session().addLogListener(readout_);
    // A shortcut only: the main window looks as it did.
    QObject::connect(new QShortcut(QKeySequence(Qt::Key_F3), &window_), &QShortcut::activated,
                     [this] { showDiveDisplay(); });
    pollTimer_->setObjectName("Timer1");
    QObject::connect(pollTimer_, &QTimer::timeout, [this] { timerFired(); });
    QObject::connect(&window_, &MainWindow::plotRequested, [this] { showPlot(); });
    QObject::connect(&window_, &MainWindow::ending, [this](const QString& why) { end(why.toStdString()); });
    Run::Front front;
    front.lineFailed = [this](const PortError& error) { lineFailed(error); };
    front.replayEnded = [this] {
        if (plot_) plot_->markReplayEnd();
        window_.markReplayEnd();
        readout_.markReplayEnd();
        refreshDiveDisplay();
    };
    front.replayRewound = [this] { replayRewound(); };
    run_.setFront(std::move(front));
}

void Console::timerFired()
{
    // A step may play many ticks and log entries (a replay sent on, a burst of entries): the
    // main window shows what they brought once, at the end.
    const bool wasCatchingUp = run_.replayCatchingUp();
    window_.hold();
    run_.tickDue();
    window_.release();
    if (!run_.replaying()) return;
    // No tick may come after a jump or a step while paused: the dive display is drawn now, not
    // at a tick's pace.
    if (run_.replayPaused() || (wasCatchingUp && !run_.replayCatchingUp())) {
        refreshDiveDisplay();
        if (plot_ && wasCatchingUp && !run_.replayCatchingUp()) plot_->refresh();
    }
    const int interval = static_cast<int>(run_.tickInterval().count());
    if (pollTimer_->interval() != interval) pollTimer_->setInterval(interval);
    for (ReplayBar* bar : replayBars_) bar->refresh();
}

void Console::replayRewound()
{
    window_.forget();
    readout_.clear();
    if (plot_) plot_->showReplay(QString::fromStdString(run_.info().source));
    refreshDiveDisplay();
}

Console::~Console()
{
    // The run outlives the windows: nothing it shows may reach them after this.
    if (plot_) run_.session().removeSink(*plot_);
    // Destroyed while the session and the readout it refers to still exist, since its destructor
    // takes it off the session's sinks.
    diveDisplay_.reset();
    run_.session().removeSink(readout_);
    run_.session().removeLogListener(readout_);
    run_.setFront({});
}

bool Console::start(const std::string& device)
{
    std::string tried = device;
    while (const auto failure = run_.start(tried)) {
        if (!failure->port) {
            sayOnStderr(failure->text);
            return false;
        }
        if (!portOffer.choose) {
            reportPortError(*failure->port, &window_);
            return false;
        }
        const std::optional<std::string> chosen = portOffer.choose(*failure->port);
        if (!chosen) return false;
        tried = *chosen;
    }
    if (tried != device && portOffer.opened) portOffer.opened(tried);
    if (run_.replaying()) {
        readout_.showReplay(run_.info().source);
        window_.showReplay(QString::fromStdString(run_.info().source));
    } else {
        // The port the run reads, for whoever asks the window (a screen reader), as the status
        // log's first line says it; the window looks as it did.
        window_.setAccessibleDescription(QString::fromStdString(portNote(tried)));
    }
    if (run_.alarm()) readout_.showDepthAlarm(*run_.alarm());
    pollTimer_->setInterval(static_cast<int>(run_.tickInterval().count()));
    pollTimer_->start();
    window_.show();
    return true;
}

void Console::lineFailed(const PortError& error)
{
    pollTimer_->stop();
    readout_.markLineEnded();
    refreshDiveDisplay();
    // The error box may wait a long time for a pilot who is not looking: the warning goes on,
    // and so does the dive display's time since the last record.
    auto* afterEnd = new QTimer(&window_);
    afterEnd->setObjectName("afterLineEnded");
    QObject::connect(afterEnd, &QTimer::timeout, [this] {
        run_.remindAlarm();
        readout_.passTime(run_.timeNow());
        refreshDiveDisplay();
    });
    afterEnd->start(static_cast<int>(Run::kTickInterval.count()));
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
        plot_ = loadDepthPlot(*run_.history(), error);
        if (!plot_) {
            sayOnStderr("the depth plot is not available: " + error.toStdString());
            return false;
        }
        run_.session().addSink(*plot_);
        if (const Recorder* recorder = run_.recorder()) {
            plot_->setDiveName(QString::fromStdString(recorder->files().raw.stem().string()));
            plot_->setPictureFolder(QString::fromStdString(recorder->files().raw.parent_path().string()));
        } else if (run_.replaying()) {
            plot_->setPictureFolder(QFileInfo(QString::fromStdString(run_.info().source)).absolutePath());
        }
        if (run_.replaying()) plot_->showReplay(QString::fromStdString(run_.info().source));
        if (run_.replayOver()) plot_->markReplayEnd();
        QWidget& plot = plot_->widget();
        QObject::connect(new QShortcut(QKeySequence(Qt::Key_F3), &plot), &QShortcut::activated,
                         [this] { showDiveDisplay(); });
        plot_->onOpenRecording([this] { openRecording(); });
        if (!run_.replaying()) plot_->onMark([this] { run_.session().mark(); });
        if (Alarm* alarm = run_.alarm()) plot_->followDepthAlarm([alarm] { return alarm->warnsTooDeep(); });
        if (run_.replayIsPlayer()) {
            auto* bar = new ReplayBar(run_, &plot);
            plot_->addBar(bar);
            replayBars_ << bar;
        }
    }
    QWidget& plot = plot_->widget();
    plot.show();
    plot.raise();
    plot.activateWindow();
    return true;
}

void Console::showDiveDisplay()
{
    if (!diveDisplay_) {
        diveDisplay_ = std::make_unique<DiveDisplay>(run_.session(), readout_, run_.alarm(), run_.clock());
        diveDisplay_->setNight(night_);
        if (run_.replayIsPlayer()) {
            auto* bar = new ReplayBar(run_, diveDisplay_.get());
            diveDisplay_->addBar(bar);
            replayBars_ << bar;
        }
        QObject::connect(diveDisplay_.get(), &DiveDisplay::plotRequested, [this] { showPlot(); });
        QObject::connect(diveDisplay_.get(), &DiveDisplay::openRecordingRequested, [this] { openRecording(); });
    }
    diveDisplay_->show();
    diveDisplay_->raise();
    diveDisplay_->activateWindow();
}

void Console::refreshDiveDisplay()
{
    if (diveDisplay_) diveDisplay_->refresh();
}

void Console::openRecording()
{
    // The folder this run records into, or the one last opened, or the home folder.
    QString folder = RecordingsDialog::lastFolder(), recordingNow;
    if (const Recorder* recorder = run_.recorder()) {
        folder = QString::fromStdString(recorder->files().raw.parent_path().string());
        recordingNow = QString::fromStdString(recorder->files().raw.string());
    }
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    RecordingsDialog dialog(folder, QApplication::activeWindow(), recordingNow);
    if (dialog.exec() != QDialog::Accepted) return;
    RecordingsDialog::rememberFolder(dialog.folder());
    if (!startReplay(dialog.chosenFile()))
        QMessageBox::warning(QApplication::activeWindow(), QStringLiteral("打开记录"),
                             QStringLiteral("无法启动回放：%1").arg(dialog.chosenFile()));
}

} // namespace sub
