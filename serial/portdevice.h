// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace sub {

// The device behind serial port `number` on this platform: /dev/ttyS(n-1).
std::string platformPortDevice(int number);

// The device of port 1, resolved once at start: `portOption` (--port) when it names one,
// else SUBCONSOLE_COM1 when set and not empty (a USB adapter such as /dev/ttyUSB0, or a
// pseudo-terminal), else the platform's port 1.
std::string portOneDevice(std::string_view portOption);

} // namespace sub
