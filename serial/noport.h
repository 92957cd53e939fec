// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/serialport.h"

namespace sub {

// The port of a replay: there is no line. Nothing is read from it, and nothing written to it
// goes anywhere (a replay's session sends nothing; this keeps it so whatever asks).
class NoPort final : public SerialPort {
public:
    std::optional<PortError> open(const std::string&) override { return std::nullopt; }
    std::vector<std::uint8_t> read() override { return {}; }
    void write(std::span<const std::uint8_t>) override {}
    bool reopen() override { return true; }
};

} // namespace sub
