// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/defaultport.h"

#include "serial/networkaddress.h"

#ifdef __unix__
#include "serial/posixserialport.h"
#include "serial/tcpport.h"
#else
#include "serial/qtserialport.h"
#endif

namespace sub {

std::unique_ptr<SerialPort> makeSerialPort(const std::string& device)
{
#ifdef __unix__
    if (isNetworkDevice(device)) return std::make_unique<TcpSerialPort>();
    return std::make_unique<PosixSerialPort>();
#else
    (void)device;
    return std::make_unique<QtSerialPort>();
#endif
}

} // namespace sub
