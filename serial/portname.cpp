// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/portname.h"

#include <cstdlib>

namespace sub {

// Only port 1 consults the environment; port 3 is COM3 on Windows and /dev/ttyS2 elsewhere,
// whether or not such a device exists.
std::string portDevice(int number)
{
    if (number == 1) {
        if (const char* mapped = std::getenv("SUBCONSOLE_COM1"); mapped && *mapped)
            return mapped;
    }
#ifdef _WIN32
    return "COM" + std::to_string(number);
#else
    return "/dev/ttyS" + std::to_string(number - 1);
#endif
}

} // namespace sub
