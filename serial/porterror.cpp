// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/porterror.h"

namespace sub {

PortError portError(PortErrorKind kind, const std::string& systemText, const std::string& device)
{
    const char* what = "串口故障";
    switch (kind) {
    case PortErrorKind::DeviceNotFound: what = "没有这个串口设备"; break;
    case PortErrorKind::Permission: what = "没有权限打开串口，或串口已被其他程序占用"; break;
    case PortErrorKind::Open: what = "串口已被打开"; break;
    case PortErrorKind::Write: what = "写入串口失败"; break;
    case PortErrorKind::Read: what = "读取串口失败，设备可能已断开"; break;
    case PortErrorKind::Resource: what = "串口设备已断开"; break;
    case PortErrorKind::NotSerial: what = "这个设备不是串口"; break;
    case PortErrorKind::Timeout: what = "连接串口服务器超时"; break;
    case PortErrorKind::Unknown: break;
    }
    return {static_cast<int>(kind), std::string(what) + "：" + systemText + " (" + device + ")"};
}

std::string portErrorLine(const PortError& error)
{
    return "串口错误 " + std::to_string(error.number) + "：" + error.text;
}

} // namespace sub
