// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace sub {

// The device behind serial port `number` on this platform: /dev/ttyS(n-1).
std::string platformPortDevice(int number);

// Where port 1's device came from, in the order in which they win.
enum class PortSource { Option, Environment, Remembered, Platform };
struct PortOne {
    std::string device;
    PortSource source;
};

// The device of port 1, resolved once at start: `portOption` (--port) when it names one,
// else SUBCONSOLE_COM1 when set and not empty (a USB adapter such as /dev/ttyUSB0, or a
// pseudo-terminal), else `remembered` (the one last chosen when port 1 could not be opened),
// else the platform's port 1.
PortOne portOne(std::string_view portOption, std::string_view remembered = {});
inline std::string portOneDevice(std::string_view portOption, std::string_view remembered = {})
{
    return portOne(portOption, remembered).device;
}

// The status log's first line in a live run: the port it reads.
std::string portNote(std::string_view device);

} // namespace sub
