// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/porterrorreport.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace sub {

QString portErrorLine(const PortError& error)
{
    return QStringLiteral("串口错误 %1：%2").arg(error.number).arg(QString::fromStdString(error.text));
}

void reportPortError(const PortError& error, QWidget* parent)
{
    const QString line = portErrorLine(error);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);

    const QString platform = QGuiApplication::platformName();
    if (platform == "offscreen" || platform == "minimal") return;
    QMessageBox::critical(parent, QStringLiteral("潜水艇上位程序机"), line);
}

} // namespace sub
