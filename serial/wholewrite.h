// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/deadlineclock.h"

#include <chrono>
#include <cstdint>
#include <span>

namespace sub {

// How long a command frame waits for room in a full buffer.
inline constexpr std::chrono::milliseconds kRoomWait{200};

// Hands a command frame to a non-blocking descriptor (a device, or a bridge's socket) whole:
// should its buffer be full, waits for room a little (kRoomWait, on `clock`) rather than send
// part of a command. 0 when all of it went, or the errno of the write that failed. A socket is
// written without SIGPIPE, its peer gone being an error like any other.
int writeWhole(int fd, std::span<const std::uint8_t> bytes, bool socket,
               const DeadlineClock& clock = machineDeadlines());

} // namespace sub
