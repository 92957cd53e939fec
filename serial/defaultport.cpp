// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/defaultport.h"

#include "serial/networkaddress.h"
#include "serial/posixserialport.h"
#include "serial/qtserialport.h"
#include "serial/tcpport.h"

namespace sub {

// Picks the backend from the device's text alone, opening nothing; a network scheme wins in either
// build, and the build flag matters only for other devices.
std::unique_ptr<SerialPort> makeSerialPort(const std::string& device)
{
    if (isNetworkDevice(device)) return std::make_unique<TcpSerialPort>();
#ifdef SUBCONSOLE_QSERIALPORT
    return std::make_unique<QtSerialPort>();
#else
    return std::make_unique<PosixSerialPort>();
#endif
}

} // namespace sub
