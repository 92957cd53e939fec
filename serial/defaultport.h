// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/serialport.h"

#include <memory>
#include <string>

namespace sub {

// The backend for a device: a network bridge for tcp:// and socket:// addresses; for a
// device path, the POSIX one, read in the tick, or QSerialPort when the build selects it
// (SUBCONSOLE_QSERIALPORT).
std::unique_ptr<SerialPort> makeSerialPort(const std::string& device);

} // namespace sub
