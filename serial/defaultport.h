// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/serialport.h"

#include <memory>

namespace sub {

// The console's serial backend: read in its tick on POSIX systems, QSerialPort elsewhere.
std::unique_ptr<SerialPort> makeSerialPort();

} // namespace sub
