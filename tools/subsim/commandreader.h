// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/commandframe.h"
#include "telemetry/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace subsim {

using sub::Bytes;

// One command frame as it came off the line.
struct Command {
    Bytes bytes;
    bool accepted = false;
    std::string reason; // why it was refused
    std::optional<sub::CommandCode> code; // when the vehicle knows it
    std::uint16_t payload = 0;
};

// Reads command frames out of the bytes the console sends: the head B3 8F 10 80, the
// command code, the payload low byte first, and the checksum over bytes 2 to 6. Bytes
// that start no frame are passed over and reported as stray.
class CommandReader {
public:
    struct Result {
        std::vector<Command> commands;
        Bytes stray;
    };
    Result feed(const Bytes& bytes);

private:
    Bytes pending_;
};

} // namespace subsim
