// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace sub {

// A serial port of this machine, and what is known of it (description, maker, serial number,
// its stable names).
struct PortListing {
    QString device;
    QStringList details;
};
QList<PortListing> serialPorts();

// The links in `directory` (udev's /dev/serial/by-id) that lead to `device`: names that
// stay the same when an adapter is plugged in again, whatever ttyUSB number it gets.
QStringList stableDevicePaths(const QString& device, const QString& directory = QStringLiteral("/dev/serial/by-id"));

} // namespace sub
