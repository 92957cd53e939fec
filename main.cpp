// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commandline.h"
#include "app/headlessconsole.h"
#include "app/processsetup.h"
#include "app/runsetup.h"
#include "app/signalexit.h"
#include "serial/portdevice.h"
#include "ui/appsetup.h"
#include "ui/console.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <memory>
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
        return print(stdout, sub::portListText(sub::serialPorts(), QString::fromStdString(sub::portOneDevice(
                                                                       line.port.toLocal8Bit().toStdString()))))
                   ? 0
                   : 1;
    case sub::CommandLine::Action::Usage:
        print(stderr, "subconsole: " + line.problem + "\n" + (line.problemWithHelp ? "\n" + sub::helpText() : QString()));
        return 2;
    case sub::CommandLine::Action::Run: break;
    }
    return 0;
}

// Signals end the run through the event loop, so that everything is closed as on any exit.
void stopOnSignals(sub::SignalExit& signalExit, sub::Run& run)
{
    QObject::connect(&signalExit, &sub::SignalExit::received,
                     [&run](int number) { run.stop(std::string("收到信号 SIG") + sigabbrev_np(number)); });
}

int runHeadless(int argc, char** argv, sub::RunSetup& setup)
{
    QCoreApplication app(argc, argv);
    sub::SignalExit signalExit;
    stopOnSignals(signalExit, *setup.run);
    int status = 1;
    {
        sub::HeadlessConsole console(*setup.run);
        if (setup.run->replaying()) std::fprintf(stderr, "subconsole: replaying %s\n", setup.run->info().source.c_str());
        if (console.start(setup.device)) status = QCoreApplication::exec();
        setup.run->close();
    }
    return status;
}

int runWithWindows(int argc, char** argv, sub::RunSetup& setup, bool plot, bool diveDisplay)
{
    sub::prepareRuntimeDirectory();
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
        std::fprintf(stderr, "subconsole: %s\n", e.what());
        return 1;
    }
    if (setup.run->replaying()) std::fprintf(stderr, "subconsole: replaying %s\n", setup.run->info().source.c_str());
    int status = 1;
    if (console->start(setup.device)) {
        if (plot) console->showPlot();
        if (diveDisplay) console->showDiveDisplay();
        status = QApplication::exec();
    }
    // While the windows still listen: what the recording says as it closes reaches them.
    setup.run->close();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    sub::prepareProcess();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const sub::CommandLine line = sub::parseCommandLine(arguments);
    if (line.action != sub::CommandLine::Action::Run) return printOnly(argc, argv, line);
    if (!line.headless && !sub::displayAvailable()) return 1;

    sub::SystemClock clock;
    std::string error;
    sub::RunSetup setup = sub::setUpRun(line, clock, error);
    if (!setup.run) {
        std::fprintf(stderr, "subconsole: %s\n", error.c_str());
        return 2;
    }
    return line.headless ? runHeadless(argc, argv, setup) : runWithWindows(argc, argv, setup, line.plot, line.diveDisplay);
}
