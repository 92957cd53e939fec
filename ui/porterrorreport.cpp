// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/porterrorreport.h"

#include "stdio/standardstreams.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace sub {

void reportPortError(const PortError& error, QWidget* parent)
{
    const QString line = QString::fromStdString(portErrorLine(error));
    standardStreams().post(StandardStreams::Stream::Err, line.toStdString() + "\n");

    const QString platform = QGuiApplication::platformName();
    if (platform == "offscreen" || platform == "minimal") return;
    QMessageBox::critical(parent, QStringLiteral("潜水艇上位程序机"), line);
}

} // namespace sub
