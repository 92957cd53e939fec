// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/serialport.h"

#include <string>
#include <utility>
#include <vector>

// A port that tests feed with bytes and that records every write.
class FakePort : public sub::SerialPort {
public:
    std::optional<sub::PortError> open(const std::string& device) override
    {
        openedDevice = device;
        // An unset openError means success, so the flag is true only then; the device name is
        // recorded even when the open fails.
        opened = !openError;
        return openError;
    }
    bool reopen() override { return !open(std::string(openedDevice)); }
    std::vector<std::uint8_t> read() override
    {
        if (failOnRead) {
            ++reads;
            // The exchange empties failOnRead before the handler runs, so one setting fails one
            // read, and a read made from inside the handler is not failed again. Bytes already fed
            // stay in pending for the next read.
            fail(*std::exchange(failOnRead, std::nullopt));
            return {};
        }
        std::vector<std::uint8_t> out;
        // Swapping with an empty vector hands over everything fed so far at once and leaves
        // pending empty, so no byte is delivered twice.
        out.swap(pending);
        ++reads;
        return out;
    }
    void write(std::span<const std::uint8_t> bytes) override { writes.emplace_back(bytes.begin(), bytes.end()); }

    void feed(std::initializer_list<std::uint8_t> bytes) { pending.insert(pending.end(), bytes); }
    void fail(const sub::PortError& error) { if (onFailure) onFailure(error); }

    std::string openedDevice;
    bool opened = false;
    int reads = 0;
    std::optional<sub::PortError> openError;
    std::optional<sub::PortError> failOnRead; // the next read finds the line gone
    std::vector<std::uint8_t> pending;
    std::vector<std::vector<std::uint8_t>> writes;
};
