// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace sub {

// The device behind serial port `number`: COMn on Windows, /dev/ttyS(n-1) elsewhere.
// SUBCONSOLE_COM1, when set and not empty, names the device of port 1 instead (a USB
// adapter such as /dev/ttyUSB0, or a pseudo-terminal).
std::string portDevice(int number);

} // namespace sub
