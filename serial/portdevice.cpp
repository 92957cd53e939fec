// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/portdevice.h"

#include <cstdlib>

namespace sub {

// Settles the device path without checking that it exists; port numbers start at 1 and device
// names at 0, so port 1 is /dev/ttyS0.
std::string platformPortDevice(int number)
{
    return "/dev/ttyS" + std::to_string(number - 1);
}

std::string portOneDevice(std::string_view portOption)
{
    if (!portOption.empty()) return std::string(portOption);
    if (const char* mapped = std::getenv("SUBCONSOLE_COM1"); mapped && *mapped) return mapped;
    return platformPortDevice(1);
}

} // namespace sub
