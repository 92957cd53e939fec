// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/commandline.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, ReconnectAndANetworkBridgeAsThePort)
{
    const sub::CommandLine line = sub::parseCommandLine({"subconsole", "--reconnect", "--port", "tcp://[::1]:4001"});
    EXPECT_EQ(line.action, sub::CommandLine::Action::Run);
    EXPECT_TRUE(line.reconnect);
    EXPECT_EQ(line.port, "tcp://[::1]:4001");
    EXPECT_FALSE(sub::parseCommandLine({"subconsole"}).reconnect);
}

// udev's by-id names: links to the ttyUSB device an adapter has now.
TEST(CommandLine, StablePathsAreTheLinksToTheDevice)
{
    QTemporaryDir dev;
    const QDir d(dev.path());
    QFile(d.filePath("ttyUSB0")).open(QIODevice::WriteOnly);
    QFile(d.filePath("ttyUSB1")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(d.mkdir("by-id"));
    const QString byId = d.filePath("by-id");
    QFile::link("../ttyUSB1", byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QFile::link("../ttyUSB0", byId + "/usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0");
    QFile::link("../ttyUSB1", byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if01-port0");
    QFile::link("../gone", byId + "/usb-unplugged-if00-port0");

    EXPECT_EQ(sub::stableDevicePaths(d.filePath("ttyUSB1"), byId),
              (QStringList{byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                           byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if01-port0"}));
    EXPECT_EQ(sub::stableDevicePaths(d.filePath("ttyS0"), byId), QStringList{});
    EXPECT_EQ(sub::stableDevicePaths(d.filePath("ttyUSB0"), d.filePath("no-by-id-here")), QStringList{});
}

} // namespace
