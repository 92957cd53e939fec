// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/mqttpublishing.h"
#include "mqtt/passwordfile.h"
#include "recording/recorder.h"
#include "recording/replay.h"
#include "serial/defaultport.h"
#include "serial/noport.h"
#include "serial/portdevice.h"
#include "session/session.h"
#include "ui/appsetup.h"
#include "ui/commandline.h"
#include "ui/console.h"
#include "ui/signalexit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
        print(stderr, "subconsole: " + line.problem + "\n\n" + sub::helpText());
        return 2;
    case sub::CommandLine::Action::Run: break;
    }
    return 0;
}

// When a capture was recorded: its name says so (dive-YYYYMMDD-HHMMSS, local time), or else
// it is taken as recorded now.
std::chrono::system_clock::time_point recordedAt(const QString& capture)
{
    const QDateTime named =
        QDateTime::fromString(QFileInfo(capture).completeBaseName().mid(5, 15), QStringLiteral("yyyyMMdd-HHmmss"));
    if (!named.isValid()) return std::chrono::system_clock::now();
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(named.toMSecsSinceEpoch()));
}

} // namespace

int main(int argc, char** argv)
{
    sub::prepareProcess();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const sub::CommandLine line = sub::parseCommandLine(arguments);
    if (line.action != sub::CommandLine::Action::Run) return printOnly(argc, argv, line);
    if (!sub::displayAvailable()) return 1;
    const std::string device = sub::portOneDevice(line.port.toLocal8Bit().toStdString());

    // A replay reads its capture and opens no port; a capture that cannot be read is refused
    // before anything else opens.
    std::unique_ptr<sub::CaptureReader> capture;
    if (!line.replay.isEmpty()) {
        std::string error;
        capture = sub::CaptureReader::open(line.replay.toLocal8Bit().toStdString(), error);
        if (!capture) {
            std::fprintf(stderr, "subconsole: %s\n", error.c_str());
            return 2;
        }
    }

    const std::unique_ptr<sub::SerialPort> port =
        capture ? std::unique_ptr<sub::SerialPort>(std::make_unique<sub::NoPort>()) : sub::makeSerialPort(device);
    sub::Session session(*port);
    if (line.reconnect) session.reconnectWhenLost();

    // Before anything opens: a recording that cannot be written is refused at once. Its
    // files are made once the port is open.
    const std::filesystem::path recordDir = line.recordDir.toStdString();
    if (!recordDir.empty()) {
        if (const auto error = sub::Recorder::checkDirectory(recordDir)) {
            std::fprintf(stderr, "subconsole: %s\n", error->c_str());
            return 2;
        }
    }

    std::unique_ptr<sub::MqttPublishing> mqtt;
    if (!line.mqtt.isEmpty()) {
        std::string error;
        auto address = sub::brokerAddress(line.mqtt, error);
        auto settings = sub::makeMqttSettings(*address, line.mqttPasswordFile.toStdString(), line.mqttCa.toStdString(),
                                              sub::takeEnvironmentPassword("SUBCONSOLE_MQTT_PASSWORD"), error);
        if (!settings) {
            std::fprintf(stderr, "subconsole: %s\n", error.c_str());
            return 2;
        }
        mqtt = std::make_unique<sub::MqttPublishing>(std::move(*settings));
        if (settings->password) sub::wipe(*settings->password);
    }

    sub::prepareRuntimeDirectory();
    sub::expectDisplay();
    QApplication app(argc, argv);
    sub::displayFound();
    // The run ends by the exit button or the main window's frame, not when the last
    // window closes: the main window is hidden while the target-depth dialog is open.
    QApplication::setQuitOnLastWindowClosed(false);
    sub::setUpApplication(app);
    // Signals end the run through the event loop, so that everything below is closed.
    sub::SignalExit signalExit;

    std::unique_ptr<sub::Console> console;
    try {
        console = std::make_unique<sub::Console>(*port, session, recordDir, std::move(mqtt),
                                                 capture ? recordedAt(line.replay) : std::chrono::system_clock::now());
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "subconsole: %s\n", e.what());
        return 1;
    }
    QObject::connect(&signalExit, &sub::SignalExit::received, [&console](int number) {
        console->end(std::string("收到信号 SIG") + sigabbrev_np(number));
    });
    if (capture) {
        std::fprintf(stderr, "subconsole: replaying %s\n", line.replay.toLocal8Bit().constData());
        if (!console->startReplay(std::make_unique<sub::ThreadedCaptureFeed>(std::move(capture)), line.replay, line.speed))
            return 1;
    } else if (!console->start(device)) {
        return 1;
    }
    if (line.plot) console->showPlot();
    return QApplication::exec();
}
