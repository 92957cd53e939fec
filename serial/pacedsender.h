// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/commandframe.h"
#include "serial/serialport.h"

#include <chrono>
#include <functional>

namespace sub {

// Sends commands to the vehicle paced: one frame a write, then the calling thread is held
// for 300 ms so that consecutive frames leave at least that far apart.
class PacedSender {
public:
    using Pause = std::function<void(std::chrono::milliseconds)>;

    static constexpr std::chrono::milliseconds kPause{300};

    explicit PacedSender(SerialPort& port, Pause pause = blockingSleep);

    void send(const CommandFrame& frame);

    static void blockingSleep(std::chrono::milliseconds duration);

private:
    SerialPort& port_;
    Pause pause_;
};

} // namespace sub
