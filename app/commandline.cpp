// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commandline.h"

#include "mqtt/mqttsettings.h"
#include "version.h" // the build's (cmake/version.cmake)
#include "telemetry/decoding.h"
#include "telemetry/fieldtable.h"
#include "telemetry/numberforms.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include "web/route.h"
#include "web/serveaddress.h"

#include <cmath>
#include <limits>

namespace sub {
namespace {

// Hundredths as the help writes them.
QString metres(Hundredths h) { return QString::fromStdString(plainNumber(h)); }

// The options are members, so the checks below ask for them by name the compiler knows rather than
// by a string. Their initialisers run before the constructor's body, which hands them to the
// QCommandLineParser. An option with a value name (DEVICE, DIR) takes an argument; one without is
// a flag, and parse() refuses --plot=x. No option carries a default value, so value() of one that
// was not given is an empty string, and the defaults stand in CommandLine and in the help's
// wording.
struct Parser {
    QCommandLineParser parser;
    // To parse() this and --version are options like the rest: it only notes that they were given.
    // Printing and exiting are left to whoever acts on the CommandLine.
    QCommandLineOption help{{"h", "help"}, "Show this help and exit."};
    QCommandLineOption version{{"v", "version"}, "Show the version and exit."};
    // Two spellings of one option: isSet() and value() answer the same for --port and --device,
    // and when both are given value() returns the last.
    QCommandLineOption port{{"port", "device"},
                            "Use DEVICE as serial port 1 (over SUBCONSOLE_COM1 and the device last chosen): "
                            "a device, or tcp://HOST:PORT for a network serial bridge.",
                            "DEVICE"};
    QCommandLineOption listPorts{"list-ports", "List the serial ports of this machine and exit."};
    QCommandLineOption record{"record",
                              "Record the run into DIR: the raw bytes received, a CSV of the readings "
                              "and the status log, in files named by the start time.",
                              "DIR"};
    QCommandLineOption plot{"plot", "Open the depth plot at start (F2 opens it at any time)."};
    QCommandLineOption reconnect{"reconnect",
                                 "When the line hangs up or the device goes away, keep the run and try "
                                 "the same device again every half second."};
    QCommandLineOption replay{"replay",
                              "Play FILE, a raw capture recorded with --record, instead of opening a port: "
                              "the window, the plot and a --record of it show the recorded run. In the "
                              "plot and the dive display it is a player (Space pauses, the arrow keys, Home "
                              "and End jump, [ and ] change the speed), unless it is recorded, published or "
                              "served. Nothing is sent; the commands are unavailable.",
                              "FILE"};
    QCommandLineOption speed{"speed", "With --replay: play X times as fast as recorded (default 1; up to 100 "
                                      "exactly as recorded, above that as fast as the machine goes).",
                             "X"};
    QCommandLineOption mqtt{"mqtt",
                            "Publish the telemetry to the MQTT broker at URL: mqtt://[USER@]HOST[:PORT][/PREFIX], "
                            "or mqtts:// for TLS; HOST[:PORT],HOST[:PORT]... for a broker at several addresses (a "
                            "cluster's nodes), tried in turn. Topics go under PREFIX (default subconsole/<host name>). "
                            "The password comes from SUBCONSOLE_MQTT_PASSWORD or --mqtt-password-file. "
                            "Nothing is taken from the broker.",
                            "URL"};
    QCommandLineOption mqttCa{"mqtt-ca", "Trust the CA in FILE for an mqtts:// broker (default: the system's).", "FILE"};
    QCommandLineOption mqttPasswordFile{"mqtt-password-file",
                                        "Read the broker password from FILE, which only its owner may read.", "FILE"};
    QCommandLineOption mqttProtocol{"mqtt-protocol",
                                    "Speak MQTT VERSION to the broker: 5 or 3.1.1 (default: 5, and 3.1.1 to a "
                                    "broker that refuses 5 or hangs up on it).",
                                    "VERSION"};
    QCommandLineOption mqttClientId{"mqtt-client-id",
                                    "The client id the broker knows the console by (default: the topic prefix); "
                                    "each console needs its own.",
                                    "ID"};
    QCommandLineOption headless{"headless",
                                "Run without windows and without a display, as on a topside computer that "
                                "records and publishes the dive: the same run, the status log written to "
                                "stdout as it grows, a line an entry (HH:MM:SS.mmm TEXT). The two commands are "
                                "not available."};
    QCommandLineOption diveDisplay{"dive-display",
                                   "Open the dive display at start (F3 opens it at any time): the current depth "
                                   "in large figures, the target, the difference, the vertical speed, the time "
                                   "since the last record, the dive's time and deepest, the last log entries, and "
                                   "a banner while the link is down, the depth alarm warns or a motor is saturated "
                                   "(at -100 or 100 %). M (or its mark button) marks the moment in the log, the "
                                   "recording and the plot."};
    QCommandLineOption night{"night", "Open the dive display in the night's colours: dark, the figures in a dim "
                                      "amber (N on the dive display switches them)."};
    QCommandLineOption alarm{"alarm",
                             "Sound a warning when the line is lost or every value has gone stale, again every "
                             "5 s until the link is back, and a short sound once when it is back (not in a "
                             "replay). The dive display's mute button silences it until the next warning."};
    QCommandLineOption depthAlarm{"depth-alarm",
                                  "Sound the same warning while the current depth is more than M metres below "
                                  "the target depth.",
                                  "M"};
    // The line carries no checksum: what the vehicle cannot have sent is kept apart
    // (telemetry/plausibility.h). The figures are the field table's.
    QCommandLineOption maxDepth{"max-depth",
                                QString("Take a current depth deeper than M metres (default %1), or less than %2 m, "
                                        "as damaged on the line: a suspect reading, recorded and marked as such but "
                                        "never shown, drawn in a line, published as the vehicle's value or sounded on. "
                                        "So is a target depth "
                                        "outside %3 to %4 m, and a motor adjustment outside %5 to %6 % (the vehicle "
                                        "clamps its motors there, although a record can carry %7 to %8 %).")
                                    .arg(metres(kDeepestDepth), metres(kShallowestDepth), metres(kTargetEnvelope.lowest),
                                         metres(kTargetEnvelope.highest), metres(kMotorEnvelope.lowest),
                                         metres(kMotorEnvelope.highest), metres(valueOf(rowOf(Field::Motor1).wire, 0)),
                                         metres(valueOf(rowOf(Field::Motor1).wire, 0xFFFF))),
                                "M"};
    // The two-argument arg() fills %1 and %2 in one pass, so the text put in for one is not
    // searched for the other's marker. The default shown comes from the same constant that
    // CommandLine::maxVerticalSpeed starts from, so the help and the behaviour change together.
    QCommandLineOption maxVerticalSpeed{
        "max-vertical-speed",
        QString("Take a current depth further from the last one trusted than V metres a second (default %1) allow in "
                "the time between, plus %2 m, as suspect too, and a changed target depth until the next record "
                "repeats it. A jump that the next reading confirms is believed from then on.")
            .arg(metres(kFastestVerticalSpeed), metres(kDepthEnvelope.tolerance)),
        "V"};

    QCommandLineOption serve{"serve",
                             "Serve the dive to web browsers, read-only, on PORT of the loopback, or of ADDRESS "
                             "(0.0.0.0 for every network of this machine): a page with the depth in large figures, "
                             "the target, the motors, the link and the last log entries, updated live. The URL is "
                             "said at the start; PORT 0 takes a free one.",
                             "[ADDRESS:]PORT"};
    QCommandLineOption serveToken{"serve-token",
                                  "With --serve: the page is only at http://HOST:PORT/TOKEN/ (letters, digits, "
                                  "- _ . ~), for a network others share.",
                                  "TOKEN"};

    // A new option needs both a member above and a place in the lists here: one left out is
    // unknown to parse(), which then refuses the whole command line when it is used.
    Parser()
    {
        parser.setApplicationDescription(
            "潜水艇上位程序机: the host console of the model submarine. It opens serial port 1 "
            "(9600 baud, 8N1), shows the vehicle's depth, target depth and motors, and sends its "
            "commands.\n\nPort 1 is the device --port names, else the one SUBCONSOLE_COM1 names, else the one "
            "last chosen when port 1 could not be opened (the error box offers the serial devices found, "
            "when neither named one; the choice is kept in ~/.config/subconsole/subconsole.conf), else "
            "/dev/ttyS0.");
        // The help lists the options in the order they are added, not in the order of the members.
        parser.addOptions({help, version, port, listPorts, record, plot, reconnect, replay, speed, mqtt, mqttCa,
                           mqttPasswordFile, mqttProtocol, mqttClientId, headless, diveDisplay, alarm, depthAlarm,
                           night, serve, serveToken});
        parser.addOptions({maxDepth, maxVerticalSpeed});
    }
};

// --serve and --serve-token, checked as the page's server will take them.
template <typename Refuse>
void checkServing(const Parser& p, CommandLine& line, Refuse refuse)
{
    // Both texts are kept as typed; the parsed address is used here only as a test.
    line.serve = p.parser.value(p.serve);
    line.serveToken = p.parser.value(p.serveToken);
    std::string problem;
    // Asked only when the option was given, since its absence also reads as an empty string. A
    // given but empty --serve= does reach the parser of addresses.
    if (p.parser.isSet(p.serve) && !parseServeAddress(line.serve.toStdString(), problem))
        refuse("--serve: " + QString::fromStdString(problem));
    // A token without --serve is told that first, whatever its letters; only a token that has a
    // page to guard is checked for its characters.
    if (p.parser.isSet(p.serveToken) && !p.parser.isSet(p.serve)) refuse("--serve-token goes with --serve");
    else if (p.parser.isSet(p.serveToken) && !isTokenText(line.serveToken.toStdString()))
        refuse("--serve-token takes letters, digits and - _ . ~ (at most 128), not " + line.serveToken);
}

} // namespace

// Fills a CommandLine and reports every refusal through it: the action becomes Usage and problem
// says why. Only a line that cannot be parsed, or a stray argument, returns at once. The later
// checks all run, and each refusal overwrites the one before, so with several mistakes the last
// one checked is the one reported. A caller must look at action before it uses the other fields,
// which may then hold refused values.
CommandLine parseCommandLine(const QStringList& arguments)
{
    Parser p;
    CommandLine line;
    // parse() rather than process(), which would print and end the program itself on an error. The
    // list must begin with the program's name, which parse() skips. It fails on an unknown option
    // and on a missing value.
    if (!p.parser.parse(arguments)) {
        line.action = CommandLine::Action::Usage;
        line.problem = p.parser.errorText();
        return line;
    }
    // The console takes options only, so a forgotten option name, as in "subconsole /dev/ttyUSB0",
    // is named back instead of being ignored.
    if (!p.parser.positionalArguments().isEmpty()) {
        line.action = CommandLine::Action::Usage;
        line.problem = "unexpected argument: " + p.parser.positionalArguments().constFirst();
        return line;
    }
    // Help goes before version, and version before the port list, when several are given. A
    // refusal further down still replaces the action with Usage.
    if (p.parser.isSet(p.help)) line.action = CommandLine::Action::Help;
    else if (p.parser.isSet(p.version)) line.action = CommandLine::Action::Version;
    else if (p.parser.isSet(p.listPorts)) line.action = CommandLine::Action::ListPorts;
    line.port = p.parser.value(p.port);
    line.recordDir = p.parser.value(p.record);
    line.plot = p.parser.isSet(p.plot);
    line.reconnect = p.parser.isSet(p.reconnect);
    // parse() already refuses a --port that ends the line, but lets --port= and --port "" through,
    // as a script with an unset variable writes them. Without this test they would look the same
    // as no --port at all.
    if (p.parser.isSet(p.port) && line.port.isEmpty()) {
        line.action = CommandLine::Action::Usage;
        line.problem = "--port (--device) needs a device";
    }
    if (p.parser.isSet(p.record) && line.recordDir.isEmpty()) {
        line.action = CommandLine::Action::Usage;
        line.problem = "--record needs a directory";
    }
    line.replay = p.parser.value(p.replay);
    // Only records the refusal; it does not leave the function, so the code after a call must
    // stand a refused value.
    const auto refuse = [&line](const QString& problem) {
        line.action = CommandLine::Action::Usage;
        line.problem = problem;
    };
    if (p.parser.isSet(p.replay) && line.replay.isEmpty()) refuse("--replay needs a file");
    if (p.parser.isSet(p.replay) && p.parser.isSet(p.port)) refuse("--replay opens no port: --port is for a live run");
    // Read only when given, so that the default speed of 1 stays otherwise.
    if (p.parser.isSet(p.speed)) {
        bool number = false;
        line.speed = p.parser.value(p.speed).toDouble(&number);
        const QString text = p.parser.value(p.speed).trimmed().toLower();
        if (!number && (text == "inf" || text == "infinity")) {
            line.speed = std::numeric_limits<double>::infinity();
            number = true;
        }
        // The missing --replay is reported before a bad number. The test is written !(speed > 0)
        // rather than speed <= 0 because every comparison with NaN is false: this way NaN is
        // refused along with 0 and -2.
        if (!p.parser.isSet(p.replay)) refuse("--speed is for --replay");
        else if (!number || !(line.speed > 0)) refuse("--speed takes a factor above 0, not " + p.parser.value(p.speed));
    }
    line.mqtt = p.parser.value(p.mqtt);
    line.mqttCa = p.parser.value(p.mqttCa);
    line.mqttPasswordFile = p.parser.value(p.mqttPasswordFile);
    std::string error;
    // The address is parsed only to find a fault now, at the start; what is kept is the URL's
    // text, to be parsed again by brokerAddress() where the address is needed.
    if (p.parser.isSet(p.mqtt) && !brokerAddress(line.mqtt, error)) {
        refuse("--mqtt: " + QString::fromStdString(error));
        // Where a password goes is the one thing to know; the help would bury it.
        line.problemWithHelp = error != kNoPasswordInUrl;
    }
    // Options that mean nothing without a broker are refused, not ignored, so that someone who
    // forgot --mqtt does not believe the run is being published.
    if ((p.parser.isSet(p.mqttCa) || p.parser.isSet(p.mqttPasswordFile)) && !p.parser.isSet(p.mqtt)) {
        refuse("--mqtt-ca and --mqtt-password-file go with --mqtt");
    }
    line.mqttProtocol = p.parser.value(p.mqttProtocol);
    line.mqttClientId = p.parser.value(p.mqttClientId);
    // An absent option is left as an empty string, which stands for the automatic choice;
    // mqttVersion() knows no empty version, so a given but empty one is refused.
    if (p.parser.isSet(p.mqttProtocol) && !mqttVersion(line.mqttProtocol))
        refuse("--mqtt-protocol takes 5 or 3.1.1, not " + line.mqttProtocol);
    if (p.parser.isSet(p.mqttClientId)) {
        // Looked for before the conversion: U+FFFD is itself valid UTF-8 once encoded, so the
        // check of the converted id could not tell that bytes had been lost. The first branch
        // names its type because both sides of the conditional must give an optional.
        const auto problem = line.mqttClientId.contains(QChar::ReplacementCharacter)
                                 ? std::optional<std::string>("the client id holds bytes that are not UTF-8")
                                 : clientIdProblem(line.mqttClientId.toStdString());
        if (problem) refuse("--mqtt-client-id: " + QString::fromStdString(*problem));
    }
    if ((p.parser.isSet(p.mqttProtocol) || p.parser.isSet(p.mqttClientId)) && !p.parser.isSet(p.mqtt))
        refuse("--mqtt-protocol and --mqtt-client-id go with --mqtt");
    line.headless = p.parser.isSet(p.headless);
    // Each option that opens or colours a window is refused with --headless. --alarm is not among
    // them, as its sound needs no window.
    if (line.headless && line.plot) refuse("--plot opens a window: not with --headless");
    line.diveDisplay = p.parser.isSet(p.diveDisplay);
    if (line.headless && line.diveDisplay) refuse("--dive-display opens a window: not with --headless");
    line.night = p.parser.isSet(p.night);
    if (line.headless && line.night) refuse("--night colours a window: not with --headless");
    line.alarm = p.parser.isSet(p.alarm);
    // Zero is the field's value for no alarm, so a typed 0 is refused rather than quietly
    // switching the alarm off. 1000 is still taken, 1000.5 is not.
    if (p.parser.isSet(p.depthAlarm)) {
        bool number = false;
        line.depthAlarm = p.parser.value(p.depthAlarm).toDouble(&number);
        // Beyond 1000 m no vehicle of this console's is, and the hundredths stay far from overflowing.
        if (!number || !(line.depthAlarm > 0) || !std::isfinite(line.depthAlarm) || line.depthAlarm > 1000)
            refuse("--depth-alarm takes metres above 0, not " + p.parser.value(p.depthAlarm));
    }
    // The lambda is copied into the call, but the copy refers to the same line, so a refusal there
    // lands here.
    checkServing(p, line, refuse);
    // Hides the file's metres() within this function, and serves the vertical speed as well. The
    // result is written only when the number is good; absent or refused, the default from the
    // header stays. With a limit of 1000, "--max-depth 1200" is answered "--max-depth takes a
    // number above 0 and at most 1000, not 1200".
    const auto metres = [&](const QCommandLineOption& option, double most, double& out) {
        if (!p.parser.isSet(option)) return;
        bool number = false;
        const double value = p.parser.value(option).toDouble(&number);
        if (!number || !(value > 0) || !std::isfinite(value) || value > most)
            refuse("--" + option.names().constFirst() + " takes a number above 0 and at most " + QString::number(most) +
                   ", not " + p.parser.value(option));
        else
            out = value;
    };
    metres(p.maxDepth, 1000, line.maxDepth);
    metres(p.maxVerticalSpeed, 100, line.maxVerticalSpeed);
    return line;
}

std::optional<BrokerAddress> brokerAddress(const QString& url, std::string& error)
{
    // Bytes of the command line that are not UTF-8 come here as U+FFFD, and a topic would
    // carry that in their place.
    if (url.contains(QChar::ReplacementCharacter)) {
        error = "the broker URL holds bytes that are not UTF-8";
        return std::nullopt;
    }
    // The host name is read at each call, so the default prefix follows the name the machine has
    // at that moment.
    return parseBrokerUrl(url.toStdString(), QSysInfo::machineHostName().toStdString(), error);
}

// The match is exact: "5.0", "3.1" and the empty text all give nullopt.
std::optional<MqttVersion> mqttVersion(const QString& text)
{
    if (text == "5") return MqttVersion::V5;
    if (text == "3.1.1") return MqttVersion::V311;
    return std::nullopt;
}

QString helpText()
{
    // Builds a parser of its own, which parses nothing, so the text does not depend on what was
    // typed.
    return Parser().parser.helpText();
}

QString versionText()
{
    // The macro has to be a string literal: the compiler joins the three pieces into one before
    // QStringLiteral makes its constant.
    return QStringLiteral("subconsole " SUBCONSOLE_VERSION "\n");
}

QString portListText(const QList<PortListing>& ports, const QString& portOne)
{
    const auto same = [](const QString& a, const QString& b) {
        const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
        return a == b || (!ca.isEmpty() && ca == cb);
    };
    QString text = ports.isEmpty() ? QStringLiteral("No serial ports found.\n") : QString();
    bool listed = false;
    for (const PortListing& port : ports) {
        // The mark goes between the device and its details, so a marked line reads device, tab,
        // (port 1), tab, details, and an unmarked one has its details a column earlier.
        QStringList columns{port.device};
        if (same(port.device, portOne)) {
            columns << QStringLiteral("(port 1)");
            listed = true;
        }
        text += (columns + port.details).join('\t') + '\n';
    }
    // With no ports found this follows the first sentence too, so the reader still learns which
    // device port 1 is.
    if (!listed) text += "Port 1 is " + portOne + ", which is not among them.\n";
    return text;
}

} // namespace sub
