// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A pseudo-terminal pair: the console opens the slave's device path as its serial port;
// the test plays the vehicle on the master.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& device() const { return device_; }
    void write(const std::vector<std::uint8_t>& bytes);
    // Reads from the master until `count` bytes came or `timeout` passed.
    std::vector<std::uint8_t> read(std::size_t count, std::chrono::milliseconds timeout);
    // Closes the master: the line hangs up, as an unplugged adapter would.
    void hangUp();
    // Reads what waits on the console's end, as a second program on the same device would,
    // so that the console's own read finds nothing.
    std::size_t takeFromConsolesEnd();
    // The console's end, for looking at the line settings it was given.
    int consolesEnd() const { return slave_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string device_;
};

// Where the lock file of a device lies while a program holds it, if anywhere.
std::string lockFileOf(const std::string& device);
