// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <span>
#include <string>

#include <sys/types.h>

namespace sub {

// An error the port reported: its number and text, as shown to the operator.
struct PortError {
    int number = 0;
    std::string text;
};

// What went wrong with the port, numbered as Qt's serial port numbers its errors, so that
// either backend reports the same number for the same trouble.
enum class PortErrorKind {
    DeviceNotFound = 1,
    Permission = 2, // no permission, or the device is held by another program
    Open = 3,       // already open
    Write = 7,
    Read = 8,
    Resource = 9,   // the device went away
    NotSerial = 10, // Qt's "unsupported operation": a file, a FIFO, /dev/null
    Unknown = 11,
    Timeout = 12, // a network bridge did not answer in time
};

// The report: the number, what went wrong in the operator's words, the system's own text
// (which after a hang-up is not always to the point) and the device.
PortError portError(PortErrorKind kind, const std::string& systemText, const std::string& device);

// The line that reports it, on stderr, in its box and as why a run ended: "串口错误 9：…".
std::string portErrorLine(const PortError& error);

// Whether it is the device's group that a user who may not open it lacks: the device is not
// open to others for reading and writing, its group may read and write it, and none of the
// user's groups (the effective one and the supplementary ones) is the device's.
bool lacksDeviceGroup(gid_t deviceGroup, mode_t deviceMode, std::span<const gid_t> userGroups);

// What to do, to be added to the report, where this process was refused the device for want
// of its group: "：用户不在 dialout 组中（sudo usermod -aG dialout $USER，然后重新登录）".
// Empty where that is not the reason.
std::string deviceGroupHint(const std::string& device);

} // namespace sub
