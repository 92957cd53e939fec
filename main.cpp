// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/recorder.h"
#include "serial/defaultport.h"
#include "ui/appsetup.h"
#include "ui/commandline.h"
#include "ui/console.h"
#include "ui/signalexit.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

void print(std::FILE* to, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

// --help, --version, --list-ports and a usage error: printed without a display or a port.
int printOnly(int argc, char** argv, const sub::CommandLine& line)
{
    QCoreApplication app(argc, argv);
    switch (line.action) {
    case sub::CommandLine::Action::Help: print(stdout, sub::helpText()); return 0;
    case sub::CommandLine::Action::Version: print(stdout, sub::versionText()); return 0;
    case sub::CommandLine::Action::ListPorts: print(stdout, sub::portListText()); return 0;
    case sub::CommandLine::Action::Usage:
        print(stderr, "subconsole: " + line.problem + "\n\n" + sub::helpText());
        return 2;
    case sub::CommandLine::Action::Run: break;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const sub::CommandLine line = sub::parseCommandLine(arguments);
    if (line.action != sub::CommandLine::Action::Run) return printOnly(argc, argv, line);
    if (!line.port.isEmpty()) qputenv("SUBCONSOLE_COM1", line.port.toLocal8Bit());
    if (!sub::displayAvailable()) return 1;

    // Before anything opens: a recording that cannot be written is refused at once.
    std::unique_ptr<sub::Recorder> recorder;
    if (!line.recordDir.isEmpty()) {
        std::string error;
        recorder = sub::Recorder::start(line.recordDir.toStdString(), error);
        if (!recorder) {
            std::fprintf(stderr, "subconsole: %s\n", error.c_str());
            return 2;
        }
    }

    sub::prepareRuntimeDirectory();
    QApplication app(argc, argv);
    // The run ends by the exit button or the main window's frame, not when the last
    // window closes: the main window is hidden while the target-depth dialog is open.
    QApplication::setQuitOnLastWindowClosed(false);
    sub::setUpApplication(app);
    // Signals end the run through the event loop, so that everything below is closed.
    sub::SignalExit signalExit;

    const std::unique_ptr<sub::SerialPort> port = sub::makeSerialPort();
    sub::Console console(*port, std::move(recorder));
    if (!console.start()) return 1;
    if (line.plot) console.showPlot();
    return QApplication::exec();
}
