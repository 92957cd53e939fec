// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/portdevice.h"

#include "stdio/oneline.h"

#include <cstdlib>

namespace sub {

std::string platformPortDevice(int number)
{
    // Ports are counted from 1 and the ttyS devices from 0, so port 1 is /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(number - 1);
}

PortOne portOne(std::string_view portOption, std::string_view remembered)
{
    if (!portOption.empty()) return {std::string(portOption), PortSource::Option};
    // getenv() returns null for an unset variable, so the pointer is tested before its first
    // character; set but empty falls through to the remembered device.
    if (const char* mapped = std::getenv("SUBCONSOLE_COM1"); mapped && *mapped) return {mapped, PortSource::Environment};
    if (!remembered.empty()) return {std::string(remembered), PortSource::Remembered};
    return {platformPortDevice(1), PortSource::Platform};
}

std::string portNote(std::string_view device)
{
    return "串口：" + oneLine(device);
}

} // namespace sub
