// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/runsetup.h"

#include "alarm/canberraplayer.h"
#include "app/rememberedport.h"
#include "dive/replay.h"
#include "mqtt/mqttpublishing.h"
#include "mqtt/passwordfile.h"
#include "recording/capturereader.h"
#include "recording/recordedlog.h"
#include "recording/recorder.h"
#include "serial/defaultport.h"
#include "serial/noport.h"
#include "serial/portdevice.h"
#include "stdio/standardstreams.h"
#include "telemetry/formats.h"
#include "web/webserving.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace sub {

RunSetup setUpRun(const CommandLine& line, Clock& clock, std::optional<std::string> environmentPassword,
                  std::string& error)
{
    struct Wiped {
        std::optional<std::string>& secret;
        ~Wiped()
        {
            if (secret) wipe(*secret);
        }
    } wiped{environmentPassword};
    RunSetup setup;
    // A replay reads its capture and opens no port; a capture that cannot be read is refused
    // before anything else opens.
    std::unique_ptr<CaptureReader> capture;
    const std::string replay = line.replay.toLocal8Bit().toStdString();
    if (!replay.empty()) {
        capture = CaptureReader::open(replay, error);
        if (!capture) return {};
        setup.run = std::make_unique<Run>(std::make_unique<NoPort>(), clock);
        // When it was recorded: the capture says so, or else it counts as now; said once.
        const WallTime recorded = capture->started().value_or(clock.wallNow());
        switch (capture->startFrom()) {
        case CaptureReader::StartFrom::Heading:
            setup.replaying = "replaying " + replay + ", recorded from " + wallTimeText(recorded) + " (its start line)";
            break;
        case CaptureReader::StartFrom::Name:
            setup.replaying = "replaying " + replay + ", recorded from " + wallTimeText(recorded) +
                              " (its name: it has no start line)";
            break;
        case CaptureReader::StartFrom::Nowhere:
            setup.replaying = "replaying " + replay + ", which says nowhere when it was recorded: its times count from now";
            break;
        }
        setup.run->replay(replayFiles(replay, std::move(capture), true), replay, line.speed, recorded);
    } else {
        const PortOne port = portOne(line.port.toLocal8Bit().toStdString(), rememberedPort());
        setup.device = port.device;
        setup.portChosenHere = port.source == PortSource::Option || port.source == PortSource::Environment;
        setup.run = std::make_unique<Run>(makeSerialPort(setup.device), clock);
    }
    if (line.reconnect) setup.run->reconnectWhenLost();
    setup.run->session().limitDepth({std::llround(line.maxDepth * 100), std::llround(line.maxVerticalSpeed * 100)});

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
                                         environmentPassword, error);
        if (!settings) return {};
        settings->version = mqttVersion(line.mqttProtocol);
        settings->clientId = line.mqttClientId.toStdString();
        setup.run->publishTo(std::make_unique<MqttPublishing>(std::move(*settings)));
        if (settings->password) wipe(*settings->password);
    }

    // The page for browsers; it listens when the run starts, and a port it cannot have stops that.
    if (!line.serve.isEmpty()) {
        ServeSettings serve{*parseServeAddress(line.serve.toStdString(), error), line.serveToken.toStdString()};
        setup.run->attach(std::make_unique<WebServing>(setup.run->session(), std::move(serve), sayOnStderr));
    }
    return setup;
}

} // namespace sub
