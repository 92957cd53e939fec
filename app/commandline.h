// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include "mqtt/brokeraddress.h"
#include "mqtt/packets.h"
#include "serial/portlisting.h"
#include "telemetry/fieldtable.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace sub {

// What the console was asked to do from its command line.
struct CommandLine {
    enum class Action { Run, Help, Version, ListPorts, Usage };

    Action action = Action::Run;
    QString port;      // --port: the device for port 1, over SUBCONSOLE_COM1
    QString recordDir; // --record: where the run is recorded
    bool plot = false; // --plot: the depth plot from the start
    bool reconnect = false; // --reconnect: a lost line is waited for, not the end of the run
    QString replay;    // --replay: a raw capture to play instead of opening a port
    double speed = 1;  // --speed: how many times as fast as it was recorded
    QString mqtt;      // --mqtt: the broker URL to publish to, checked here
    QString mqttCa;    // --mqtt-ca: the CA for an mqtts:// broker
    QString mqttPasswordFile; // --mqtt-password-file
    QString mqttProtocol;     // --mqtt-protocol: 5 or 3.1.1; empty: 5, or 3.1.1 to a broker that needs it
    QString mqttClientId;     // --mqtt-client-id; empty: the topic prefix
    bool headless = false; // --headless: the run without windows, the log on stdout
    bool diveDisplay = false; // --dive-display: the dive display from the start
    bool night = false;       // --night: the dive display in the night's colours
    bool alarm = false;       // --alarm: a warning sound while the link is down
    double depthAlarm = 0;    // --depth-alarm: metres below the target that sound it; 0: none
    QString serve;      // --serve: [ADDRESS:]PORT the browser page is served on, checked here
    QString serveToken; // --serve-token: the page's URL carries it, checked here
    double maxDepth = kDeepestDepth / 100.0;                 // --max-depth: metres; deeper is suspect
    double maxVerticalSpeed = kFastestVerticalSpeed / 100.0; // --max-vertical-speed: metres a second
    QString problem;   // with Usage: what was wrong
    bool problemWithHelp = true; // with Usage: the help follows, unless the problem says all
};

CommandLine parseCommandLine(const QStringList& arguments);

// The address --mqtt names (the default topic prefix from this machine's name), or nullopt
// with the reason.
std::optional<BrokerAddress> brokerAddress(const QString& url, std::string& error);

// The MQTT --mqtt-protocol names ("5", "3.1.1"), or nullopt.
std::optional<MqttVersion> mqttVersion(const QString& text);

// The texts the printing actions print. They need an application object.
QString helpText();
QString versionText();
// The ports, one a line; the one that is port 1's device (`portOne`, links resolved) is
// marked, and said when it is not among them.
QString portListText(const QList<PortListing>& ports, const QString& portOne);

} // namespace sub
