// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commandline.h"
#include "app/headlessconsole.h"
#include "app/processsetup.h"
#include "app/rememberedport.h"
#include "app/runsetup.h"
#include "app/signalexit.h"
#include "mqtt/passwordfile.h"
#include "serial/portdevice.h"
#include "stdio/oneline.h"
#include "stdio/standardstreams.h"
#include "ui/appsetup.h"
#include "ui/console.h"
#include "ui/porterrorreport.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// False when the text could not be written whole (a full device, a closed pipe).
bool print(std::FILE* to, const QString& text)
{
    const bool written = std::fputs(text.toLocal8Bit().constData(), to) >= 0;
    return std::fflush(to) == 0 && written;
}

// --help, --version, --list-ports and a usage error: printed without a display or a port.
int printOnly(int argc, char** argv, const sub::CommandLine& line)
{
    QCoreApplication app(argc, argv);
    switch (line.action) {
    case sub::CommandLine::Action::Help: return print(stdout, sub::helpText()) ? 0 : 1;
    case sub::CommandLine::Action::Version: return print(stdout, sub::versionText()) ? 0 : 1;
    case sub::CommandLine::Action::ListPorts:
        return print(stdout, sub::portListText(sub::serialPorts(),
                                               QString::fromStdString(sub::portOneDevice(
                                                   line.port.toLocal8Bit().toStdString(), sub::rememberedPort()))))
                   ? 0
                   : 1;
    case sub::CommandLine::Action::Usage:
        print(stderr, "subconsole: " + QString::fromStdString(sub::oneLine(line.problem.toStdString())) + "\n" +
                          (line.problemWithHelp ? "\n" + sub::helpText() : QString()));
        return 2;
    case sub::CommandLine::Action::Run: break;
    }
    return 0;
}

// Qt's warnings during a run go through the process's writer too, never straight to a
// stderr that may be held; a fatal one, which ends the program now, is written as it stands.
void toStandardError(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::abort();
    }
    sub::standardStreams().post(sub::StandardStreams::Stream::Err, message.toStdString() + "\n");
}

// Signals end the run through the event loop, so that everything is closed as on any exit.
void stopOnSignals(sub::SignalExit& signalExit, sub::Run& run)
{
    QObject::connect(&signalExit, &sub::SignalExit::received,
                     [&run](int number) { run.stop(std::string("收到信号 SIG") + sigabbrev_np(number)); });
}

int runHeadless(int argc, char** argv, sub::RunSetup& setup)
{
    qInstallMessageHandler(toStandardError);
    QCoreApplication app(argc, argv);
    sub::SignalExit signalExit;
    stopOnSignals(signalExit, *setup.run);
    int status = 1;
    {
        sub::HeadlessConsole console(*setup.run);
        if (!setup.replaying.empty()) sub::sayOnStderr(setup.replaying);
        if (console.start(setup.device)) status = QCoreApplication::exec();
        setup.run->close();
    }
    return status;
}

int runWithWindows(int argc, char** argv, sub::RunSetup& setup, const sub::CommandLine& line)
{
    sub::prepareRuntimeDirectory();
    qInstallMessageHandler(toStandardError);
    sub::expectDisplay();
    QApplication app(argc, argv);
    sub::displayFound();
    // The run ends by the exit button or the main window's frame, not when the last
    // window closes: the main window is hidden while the target-depth dialog is open.
    QApplication::setQuitOnLastWindowClosed(false);
    sub::setUpApplication(app);
    sub::SignalExit signalExit;
    stopOnSignals(signalExit, *setup.run);
    std::unique_ptr<sub::Console> console;
    try {
        console = std::make_unique<sub::Console>(*setup.run);
    } catch (const std::runtime_error& e) {
        sub::sayOnStderr(e.what());
        return 1;
    }
    if (!setup.replaying.empty()) sub::sayOnStderr(setup.replaying);
    // Started from the menu, nobody could pass --port: a port that cannot be opened offers the
    // ones there are, and the one chosen is kept for the next start.
    if (!setup.portChosenHere && !setup.run->replaying() && sub::someoneCanAnswer()) {
        console->portOffer.choose = [](const sub::PortError& error) -> std::optional<std::string> {
            const auto chosen = sub::offerOtherPorts(error, sub::serialPorts(), nullptr);
            if (!chosen) return std::nullopt;
            return chosen->toStdString();
        };
        console->portOffer.opened = [](const std::string& device) { sub::rememberPort(device); };
    }
    int status = 1;
    console->nightMode(line.night);
    if (console->start(setup.device)) {
        if (line.plot) console->showPlot();
        if (line.diveDisplay) console->showDiveDisplay();
        status = QApplication::exec();
    }
    // While the windows still listen: what the recording says as it closes reaches them.
    setup.run->close();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything else: from now on the environment, which any program of this user can
    // read in /proc, holds no password, and no program the console starts inherits it.
    std::optional<std::string> environmentPassword = sub::takeEnvironmentPassword("SUBCONSOLE_MQTT_PASSWORD");
    sub::prepareProcess();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const sub::CommandLine line = sub::parseCommandLine(arguments);
    if (line.action != sub::CommandLine::Action::Run) return printOnly(argc, argv, line);
    if (!line.headless && !sub::displayAvailable()) return 1;

    sub::SystemClock clock;
    std::string error;
    sub::RunSetup setup = sub::setUpRun(line, clock, std::move(environmentPassword), error);
    if (!setup.run) {
        sub::sayOnStderr(error);
        return 2;
    }
    return line.headless ? runHeadless(argc, argv, setup) : runWithWindows(argc, argv, setup, line);
}
