// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/porterror.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sub {

// What the console relies on from a serial port. The line settings are fixed (9600 8N1,
// no flow control, DTR up, RTS down, raw bytes); only the device is chosen.
//
// There is deliberately no "data arrived" notification: every received byte is taken by
// the read that feeds the stream decoder, exactly once.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Opens the device exclusively; an error when it cannot carry bytes.
    virtual std::optional<PortError> open(const std::string& device) = 0;
    // Everything received and not yet read, in arrival order; empty when nothing is
    // pending. Never waits.
    virtual std::vector<std::uint8_t> read() = 0;
    // Queues the bytes in one call and returns without waiting for them to leave.
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    // After a failure: tries the device it last opened once more without waiting for it;
    // true when it carries bytes again, and the next failure is reported like the first. A
    // port whose opening takes time (a network connection) goes on with it over several
    // calls.
    virtual bool reopen() = 0;

    // Called once, at the first error after a successful open (the port is closed by
    // then). Reads and writes after it do nothing until the port is opened again.
    std::function<void(const PortError&)> onFailure;
};

} // namespace sub
