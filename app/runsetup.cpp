// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/runsetup.h"

#include "alarm/canberraplayer.h"
#include "dive/replay.h"
#include "mqtt/mqttpublishing.h"
#include "mqtt/passwordfile.h"
#include "recording/capturereader.h"
#include "recording/recordedlog.h"
#include "recording/recorder.h"
#include "serial/defaultport.h"
#include "serial/noport.h"
#include "serial/portdevice.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace sub {

RunSetup setUpRun(const CommandLine& line, Clock& clock, std::string& error)
{
    RunSetup setup;
    // A replay reads its capture and opens no port; a capture that cannot be read is refused
    // before anything else opens.
    std::unique_ptr<CaptureReader> capture;
    const std::string replay = line.replay.toLocal8Bit().toStdString();
    if (!replay.empty()) {
        capture = CaptureReader::open(replay, error);
        if (!capture) return {};
        setup.run = std::make_unique<Run>(std::make_unique<NoPort>(), clock);
        // When it was recorded: the capture says so, or else it counts as now.
        const WallTime recorded = capture->started().value_or(clock.wallNow());
        setup.run->replay(std::make_unique<ThreadedCaptureFeed>(std::move(capture)), replay, line.speed, recorded,
                          readRecordedLog(companionLog(replay)));
    } else {
        setup.device = portOneDevice(line.port.toLocal8Bit().toStdString());
        setup.run = std::make_unique<Run>(makeSerialPort(setup.device), clock);
    }
    if (line.reconnect) setup.run->reconnectWhenLost();

    // A recording that cannot be written is refused at once; its files are made at the start.
    const std::filesystem::path recordDir = line.recordDir.toStdString();
    if (!recordDir.empty()) {
        if (auto problem = Recorder::checkDirectory(recordDir)) {
            error = std::move(*problem);
            return {};
        }
        setup.run->recordInto(recordDir);
    }

    // A replay's silences and its end are the recorded run's, not a link lost now.
    if ((line.alarm || line.depthAlarm > 0) && replay.empty()) {
        Alarm::Settings alarm{line.alarm, std::nullopt};
        if (line.depthAlarm > 0) alarm.deeperThanTarget = std::llround(line.depthAlarm * 100);
        setup.run->soundAlarm(std::make_unique<CanberraPlayer>(), alarm);
    }

    if (!line.mqtt.isEmpty()) {
        auto address = brokerAddress(line.mqtt, error);
        if (!address) return {};
        auto settings = makeMqttSettings(*address, line.mqttPasswordFile.toStdString(), line.mqttCa.toStdString(),
                                         takeEnvironmentPassword("SUBCONSOLE_MQTT_PASSWORD"), error);
        if (!settings) return {};
        settings->version = mqttVersion(line.mqttProtocol);
        settings->clientId = line.mqttClientId.toStdString();
        setup.run->publishTo(std::make_unique<MqttPublishing>(std::move(*settings)));
        if (settings->password) wipe(*settings->password);
    }
    return setup;
}

} // namespace sub
