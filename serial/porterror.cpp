// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/porterror.h"

#include "stdio/oneline.h"

#include <algorithm>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sub {

PortError portError(PortErrorKind kind, const std::string& systemText, const std::string& device)
{
    // Stands for Unknown and for a value outside the enumeration.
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
    // One line, whatever the device's name or a lock's holds: it goes to stderr and the log.
    return {static_cast<int>(kind), oneLine(std::string(what) + "：" + systemText + " (" + device + ")")};
}

std::string portErrorLine(const PortError& error)
{
    return "串口错误 " + std::to_string(error.number) + "：" + error.text;
}

bool lacksDeviceGroup(gid_t deviceGroup, mode_t deviceMode, std::span<const gid_t> userGroups)
{
    // Both bits are needed: a class that may only read does not count.
    const auto readWrite = [deviceMode](mode_t read, mode_t write) { return (deviceMode & (read | write)) == (read | write); };
    // With mode 0660 the group decides; with 0666 everyone has access already, and with 0600
    // joining the group would not help, so both give false.
    if (readWrite(S_IROTH, S_IWOTH) || !readWrite(S_IRGRP, S_IWGRP)) return false;
    return std::find(userGroups.begin(), userGroups.end(), deviceGroup) == userGroups.end();
}

std::string deviceGroupHint(const std::string& device)
{
    struct stat st{};
    if (::stat(device.c_str(), &st) != 0) return {};
    // Called with size 0, getgroups() returns just the number of groups, which sizes the buffer; a
    // failure (-1) is taken as none.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    // POSIX leaves open whether getgroups() includes the effective group, so it is added; a
    // duplicate does not matter to the search.
    groups.push_back(::getegid());
    if (!lacksDeviceGroup(st.st_gid, st.st_mode, groups)) return {};

    // The number stands in for the name if the lookup below fails or its entry does not fit the
    // buffer.
    std::string name = std::to_string(st.st_gid);
    group entry{};
    group* found = nullptr;
    std::vector<char> text(4096);
    // A group without an entry is no error: the call returns 0 and leaves `found` null, so both
    // are tested. The name is copied out because it points into `text`.
    if (::getgrgid_r(st.st_gid, &entry, text.data(), text.size(), &found) == 0 && found) name = found->gr_name;
    return "：用户不在 " + name + " 组中（sudo usermod -aG " + name + " $USER，然后重新登录）";
}

} // namespace sub
