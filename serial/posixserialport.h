// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/serialport.h"

#include <memory>
#include <string>

class QLockFile;

namespace sub {

// The serial port on POSIX systems, read only when the tick asks: there is no
// notifier, so a busy line wakes the console no more often than its 100 ms tick. Opened
// non-blocking and exclusively (the lock file QSerialPort uses, then TIOCEXCL), raw 9600
// 8N1 without flow control, DTR raised and RTS dropped where the line has modem lines.
class PosixSerialPort final : public SerialPort {
public:
    // At most this much a read; the rest waits in the operating system for later reads.
    static constexpr std::size_t kReadLimit = 1024;

    PosixSerialPort();
    ~PosixSerialPort() override;

    std::optional<PortError> open(const std::string& device) override;
    bool reopen() override { return !open(std::string(device_)); }
    std::vector<std::uint8_t> read() override;
    void write(std::span<const std::uint8_t> bytes) override;

private:
    void fail(const PortError& error);
    void close();

    std::string device_;
    int fd_ = -1;
    std::unique_ptr<QLockFile> lock_;
    bool failed_ = false;
};

} // namespace sub
