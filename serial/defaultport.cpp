// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/defaultport.h"

#ifdef __unix__
#include "serial/posixserialport.h"
#else
#include "serial/qtserialport.h"
#endif

namespace sub {

std::unique_ptr<SerialPort> makeSerialPort()
{
#ifdef __unix__
    return std::make_unique<PosixSerialPort>();
#else
    return std::make_unique<QtSerialPort>();
#endif
}

} // namespace sub
