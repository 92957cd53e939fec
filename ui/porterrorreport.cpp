// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/porterrorreport.h"

#include "stdio/standardstreams.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace sub {
namespace {

// Tells the operator about a serial port that failed. Both reporting functions get their text from
// the helper here, which posts the error's line to stderr before any box opens, so the message is
// out even while a box waits for an answer. The choice among other ports travels on the buttons
// themselves, and nothing is remembered between calls.
QString sayAndReturnLine(const PortError& error)
{
    const QString line = QString::fromStdString(portErrorLine(error));
    standardStreams().post(StandardStreams::Stream::Err, line.toStdString() + "\n");
    return line;
}

} // namespace

bool someoneCanAnswer()
{
    const QString platform = QGuiApplication::platformName();
    return platform != "offscreen" && platform != "minimal";
}

void reportPortError(const PortError& error, QWidget* parent)
{
    const QString line = sayAndReturnLine(error);
    if (!someoneCanAnswer()) return;
    QMessageBox::critical(parent, QStringLiteral("潜水艇上位程序机"), line);
}

std::optional<QString> offerOtherPorts(const PortError& error, const QList<PortListing>& found, QWidget* parent)
{
    const QString line = sayAndReturnLine(error);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("潜水艇上位程序机"), line, QMessageBox::NoButton, parent);
    if (found.isEmpty()) {
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return std::nullopt;
    }
    QString listed = QStringLiteral("找到以下串口。选择一个即可改用它，下次从菜单启动时也使用它：");
    for (const PortListing& port : found) {
        listed += "\n" + port.device;
        if (!port.details.isEmpty()) listed += "（" + port.details.join("，") + "）";
        // The device is kept as a property on its button, so the answer does not depend on the
        // label's text.
        box.addButton(port.device, QMessageBox::AcceptRole)->setProperty("device", port.device);
    }
    box.setInformativeText(listed);
    box.setEscapeButton(box.addButton(QStringLiteral("退出"), QMessageBox::RejectRole));
    box.exec();
    // "退出" carries no such property and is also what Escape or closing the box counts as, so those
    // give an invalid QVariant and then nullopt.
    const QVariant device = box.clickedButton() ? box.clickedButton()->property("device") : QVariant();
    if (!device.isValid()) return std::nullopt;
    return device.toString();
}

} // namespace sub
