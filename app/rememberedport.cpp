// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/rememberedport.h"

#include <QSettings>

namespace sub {
namespace {

// Keeps one device name between program starts; reader and writer each open the same settings
// afresh, so both must use the same key.
QSettings settings() { return QSettings(QStringLiteral("subconsole"), QStringLiteral("subconsole")); }

} // namespace

// A key never stored gives an invalid QVariant, whose toString() is empty.
std::string rememberedPort() { return settings().value(QStringLiteral("port/device")).toString().toStdString(); }

void rememberPort(const std::string& device)
{
    QSettings s = settings();
    s.setValue(QStringLiteral("port/device"), QString::fromStdString(device));
    s.sync();
}

} // namespace sub
