// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/portlisting.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace sub {

// Builds one entry per port that Qt reports, in Qt's order: the device path, then its details. An
// empty description, maker or serial number is left out, and the links found by stableDevicePaths
// come last.
QList<PortListing> serialPorts()
{
    QList<PortListing> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        QStringList details;
        for (const QString& d : {info.description(), info.manufacturer(),
                                 info.serialNumber().isEmpty() ? QString() : "serial number " + info.serialNumber()})
            if (!d.isEmpty()) details << d;
        details << stableDevicePaths(info.systemLocation());
        ports.append({info.systemLocation(), details});
    }
    return ports;
}

QStringList stableDevicePaths(const QString& device, const QString& directory)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    QStringList paths;
    // A missing device has an empty canonical path, and so has a dangling link; without this
    // return the two would match.
    if (target.isEmpty()) return paths;
    for (const QFileInfo& link : QDir(directory).entryInfoList(QDir::System | QDir::Files, QDir::Name))
        if (link.isSymLink() && link.canonicalFilePath() == target) paths << link.absoluteFilePath();
    return paths;
}

} // namespace sub
