// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/pacedsender.h"

#include <thread>

namespace sub {

// Holds the port by reference, so the port must outlive the sender; the pause follows the write,
// so a lone frame leaves at once.
PacedSender::PacedSender(SerialPort& port, Pause pause) : port_(port), pause_(std::move(pause)) {}

void PacedSender::blockingSleep(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

void PacedSender::send(const CommandFrame& frame)
{
    port_.write(frame);
    pause_(kPause);
}

} // namespace sub
