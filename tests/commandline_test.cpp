// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commandline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The brackets keep the colons of the IPv6 address apart from the one before the port, and the
// text must come through unchanged. Without its option, reconnecting is off.
TEST(CommandLine, ReconnectAndANetworkBridgeAsThePort)
{
    const sub::CommandLine line = sub::parseCommandLine({"subconsole", "--reconnect", "--port", "tcp://[::1]:4001"});
    EXPECT_EQ(line.action, sub::CommandLine::Action::Run);
    EXPECT_TRUE(line.reconnect);
    EXPECT_EQ(line.port, "tcp://[::1]:4001");
    EXPECT_FALSE(sub::parseCommandLine({"subconsole"}).reconnect);
}

// `args` as given after the program's name: a usage error whose text begins with `problem`, or
// (with nullptr) a run.
sub::CommandLine parsedAs(const QStringList& args, const char* problem)
{
    // parseCommandLine expects the program's name as the first element, so it is put in front and
    // the tables list only the options.
    const sub::CommandLine line = sub::parseCommandLine(QStringList{"subconsole"} + args);
    if (problem) {
        EXPECT_EQ(line.action, sub::CommandLine::Action::Usage);
        // Only the beginning is compared, so the rest of the message can be reworded without
        // touching the tables.
        EXPECT_TRUE(line.problem.startsWith(problem)) << line.problem.toStdString();
    } else {
        // Printing the problem shows why a line that should run was refused.
        EXPECT_EQ(line.action, sub::CommandLine::Action::Run) << line.problem.toStdString();
    }
    return line;
}

// The pilot's options: what each gives, and what is refused as a usage error.
TEST(CommandLine, TheDiveDisplayAndTheAlarms)
{
    // The two alarms are independent: --depth-alarm leaves alarm false, and --alarm leaves the
    // depth at 0. A depth of 0 stands for no depth alarm, so 0 cannot be given as a value. "2m"
    // must fail as a whole rather than pass as 2, and "inf" must be refused although Qt's number
    // parsing accepts it.
    const struct {
        const char* name;
        QStringList args;
        const char* problem; // nullptr: a run
        bool diveDisplay, alarm;
        double depthAlarm;
    } cases[] = {
        {"none", {}, nullptr, false, false, 0},
        {"the dive display", {"--dive-display"}, nullptr, true, false, 0},
        {"the alarm, headless", {"--alarm", "--headless"}, nullptr, false, true, 0},
        {"a depth alarm alone", {"--depth-alarm", "2.5"}, nullptr, false, false, 2.5},
        {"both alarms", {"--alarm", "--depth-alarm", "0.05"}, nullptr, false, true, 0.05},
        {"the dive display, headless", {"--dive-display", "--headless"}, "--dive-display opens a window", false, false, 0},
        {"a depth alarm of 0", {"--depth-alarm", "0"}, "--depth-alarm takes metres above 0", false, false, 0},
        {"a negative depth alarm", {"--depth-alarm", "-1"}, "--depth-alarm takes metres above 0", false, false, 0},
        {"a depth alarm that is no number", {"--depth-alarm", "2m"}, "--depth-alarm takes metres above 0", false, false, 0},
        {"an endless depth alarm", {"--depth-alarm", "inf"}, "--depth-alarm takes metres above 0", false, false, 0},
        {"a depth alarm without its value", {"--depth-alarm"}, "Missing value after '--depth-alarm'", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sub::CommandLine line = parsedAs(c.args, c.problem);
        // A refused line has been checked in full by parsedAs; the values in its row are fillers
        // and are not compared.
        if (c.problem) continue;
        EXPECT_EQ(line.diveDisplay, c.diveDisplay);
        EXPECT_EQ(line.alarm, c.alarm);
        EXPECT_DOUBLE_EQ(line.depthAlarm, c.depthAlarm);
    }
}

// The current depth's limits: the field table's by default, else as given; refused as usage
// errors when they are no number above 0, or beyond any vehicle of this console's.
TEST(CommandLine, TheDepthsLimits)
{
    // Giving one limit leaves the other at its default: 12.5 for the depth keeps 2 for the speed,
    // and 4 for the speed keeps 70 for the depth. 1000.05 lies just above the upper bound, so
    // rounding the value before the comparison would let it through.
    const struct {
        const char* name;
        QStringList args;
        const char* problem; // nullptr: a run
        double maxDepth, maxVerticalSpeed;
    } cases[] = {
        {"the defaults", {}, nullptr, 70, 2},
        {"a shallow pool", {"--max-depth", "12.5"}, nullptr, 12.5, 2},
        {"a fast vehicle", {"--max-vertical-speed", "4"}, nullptr, 70, 4},
        {"no depth", {"--max-depth", "0"}, "--max-depth takes a number above 0 and at most 1000", 0, 0},
        {"too deep", {"--max-depth", "1000.05"}, "--max-depth takes a number above 0 and at most 1000", 0, 0},
        {"no number", {"--max-vertical-speed", "fast"}, "--max-vertical-speed takes a number above 0 and at most 100", 0, 0},
        {"endless", {"--max-vertical-speed", "inf"}, "--max-vertical-speed takes a number above 0 and at most 100", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sub::CommandLine line = parsedAs(c.args, c.problem);
        if (c.problem) continue;
        EXPECT_DOUBLE_EQ(line.maxDepth, c.maxDepth);
        EXPECT_DOUBLE_EQ(line.maxVerticalSpeed, c.maxVerticalSpeed);
    }
}

// The browser page: where it is served, its token, and what is refused before anything starts.
TEST(CommandLine, TheBrowserPage)
{
    // A bare number is taken as a port, so "http" is refused as a port and not as a host. A host
    // has to be an IP address or localhost; names such as boat.example are refused while parsing.
    // Port 0 is accepted, and so is serving during a headless replay.
    const struct {
        const char* name;
        QStringList args;
        const char* problem; // nullptr: a run
    } cases[] = {
        {"a port of the loopback", {"--serve", "8080"}, nullptr},
        {"every network, with a token", {"--serve", "0.0.0.0:8080", "--serve-token", "boat-7"}, nullptr},
        {"in a replay, headless", {"--replay", "dive.raw", "--headless", "--serve", "0"}, nullptr},
        {"a port that is none", {"--serve", "http"}, "--serve: the port is not a number"},
        {"a host name", {"--serve", "boat.example:8080"}, "--serve: not an IP address, nor localhost"},
        {"a token alone", {"--serve-token", "boat-7"}, "--serve-token goes with --serve"},
        {"a token with a slash", {"--serve", "8080", "--serve-token", "a/b"}, "--serve-token takes letters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sub::CommandLine line = parsedAs(c.args, c.problem);
        if (!c.problem) {
            // Checks only that the option was kept; which address and port it stands for is not
            // compared here.
            EXPECT_FALSE(line.serve.isEmpty());
        }
    }
}

// The broker's protocol and the console's client id: what each gives, and what is refused.
TEST(CommandLine, TheMqttProtocolAndClientId)
{
    // Without --mqtt-protocol the version is nullopt, which is a valid run and not an error. "3.1"
    // must not pass as a short form of 3.1.1. A client id may hold characters beyond ASCII, but
    // may not be empty or contain a control character such as a tab. Both options need --mqtt
    // beside them.
    const struct {
        const char* name;
        QStringList args;
        const char* problem; // nullptr: a run
        std::optional<sub::MqttVersion> version;
    } cases[] = {
        {"neither", {"--mqtt", "mqtt://b"}, nullptr, std::nullopt},
        {"MQTT 5", {"--mqtt", "mqtt://b", "--mqtt-protocol", "5"}, nullptr, sub::MqttVersion::V5},
        {"MQTT 3.1.1 and a client id", {"--mqtt", "mqtt://b", "--mqtt-protocol", "3.1.1", "--mqtt-client-id", "潜艇-1"},
         nullptr, sub::MqttVersion::V311},
        {"several brokers", {"--mqtt", "mqtt://a:1883,b:1884/lake"}, nullptr, std::nullopt},
        {"another protocol", {"--mqtt", "mqtt://b", "--mqtt-protocol", "3.1"}, "--mqtt-protocol takes 5 or 3.1.1", std::nullopt},
        {"an empty client id", {"--mqtt", "mqtt://b", "--mqtt-client-id", ""}, "--mqtt-client-id: the client id is empty",
         std::nullopt},
        {"a client id with a tab", {"--mqtt", "mqtt://b", "--mqtt-client-id", "a\tb"},
         "--mqtt-client-id: the client id holds a control character", std::nullopt},
        {"a protocol without a broker", {"--mqtt-protocol", "5"}, "--mqtt-protocol and --mqtt-client-id go with --mqtt",
         std::nullopt},
        {"a client id without a broker", {"--mqtt-client-id", "x"}, "--mqtt-protocol and --mqtt-client-id go with --mqtt",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sub::CommandLine line = sub::parseCommandLine(QStringList{"subconsole"} + c.args);
        if (c.problem) {
            EXPECT_EQ(line.action, sub::CommandLine::Action::Usage);
            EXPECT_TRUE(line.problem.startsWith(c.problem)) << line.problem.toStdString();
            // The version of a refused line is not compared; its nullopt only fills the row.
            continue;
        }
        EXPECT_EQ(line.action, sub::CommandLine::Action::Run) << line.problem.toStdString();
        // The parsed line keeps the protocol as given, and mqttVersion turns it into the version,
        // so this checks both steps together.
        EXPECT_EQ(sub::mqttVersion(line.mqttProtocol), c.version);
    }
}

// udev's by-id names: links to the ttyUSB device an adapter has now.
TEST(CommandLine, StablePathsAreTheLinksToTheDevice)
{
    QTemporaryDir dev;
    const QDir d(dev.path());
    // Opening for writing creates the file, and the temporary QFile closes it at once. Plain files
    // can stand in for devices because only paths and links matter here.
    QFile(d.filePath("ttyUSB0")).open(QIODevice::WriteOnly);
    QFile(d.filePath("ttyUSB1")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(d.mkdir("by-id"));
    const QString byId = d.filePath("by-id");
    // The target is relative, as in udev's own links, and resolves from by-id, the directory of
    // the link: ../ttyUSB1 is the ttyUSB1 made above. Resolved from the working directory instead,
    // it would match nothing.
    QFile::link("../ttyUSB1", byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QFile::link("../ttyUSB0", byId + "/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0");
    QFile::link("../ttyUSB1", byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if01-port0");
    // A link whose target does not exist; it must neither match a device nor disturb the search.
    QFile::link("../gone", byId + "/usb-unplugged-if00-port0");

    // Two links lead to ttyUSB1, and both come back as full paths of the links, if00 before if01.
    // The Prolific link made between them leads to ttyUSB0 and is left out.
    EXPECT_EQ(sub::stableDevicePaths(d.filePath("ttyUSB1"), byId),
              (QStringList{byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                           byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if01-port0"}));
    // A device without links and a by-id directory that does not exist both give an empty list.
    // The second is an ordinary state, since udev makes the directory only when there is something
    // to link.
    EXPECT_EQ(sub::stableDevicePaths(d.filePath("ttyS0"), byId), QStringList{});
    EXPECT_EQ(sub::stableDevicePaths(d.filePath("ttyUSB0"), d.filePath("no-by-id-here")), QStringList{});
}

// --list-ports: port 1's device is marked, also when it is named by a link; said when absent.
TEST(PortList, MarksPortOneAndSaysWhenItIsMissing)
{
    QTemporaryDir dir;
    // The link stands for a fixed name given to port 1, while the list below holds only the
    // device's own path, so comparing the two as text would find no match.
    const QString usb = dir.filePath("ttyUSB0"), serial = dir.filePath("ttyS0"), link = dir.filePath("sub");
    for (const QString& device : {usb, serial}) QFile(device).open(QIODevice::WriteOnly);
    QFile::link(usb, link);
    // The serial port has no descriptions, and its line must still be printed.
    const QList<sub::PortListing> ports{{serial, {}}, {usb, {"FT232R USB UART", "FTDI"}}};

    // The text ends with a line end, which would give an empty third part if empty parts were
    // kept.
    const QStringList lines = sub::portListText(ports, link).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_FALSE(lines[0].contains("port 1")) << lines[0].toStdString();
    // The line shows the device's own path and not the link's, with the mark ahead of the
    // descriptions and a tab between the fields.
    EXPECT_EQ(lines[1], usb + "\t(port 1)\tFT232R USB UART\tFTDI");

    const QString missing = sub::portListText(ports, "/dev/ttyACM7");
    // The closing sentence also names port 1, with a capital and no brackets, so the search is for
    // the mark exactly as it stands in a device's line.
    EXPECT_FALSE(missing.contains("(port 1)"));
    EXPECT_TRUE(missing.endsWith("Port 1 is /dev/ttyACM7, which is not among them.\n")) << missing.toStdString();
}

} // namespace
