// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/commandlink.h"

#include <thread>

namespace sub {

// Writes a frame, then holds the caller through the pause function given at construction, which by
// default is a real sleep.
CommandLink::CommandLink(SerialPort& port, Pause pause) : port_(port), pause_(std::move(pause)) {}

void CommandLink::blockingSleep(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

void CommandLink::send(const CommandFrame& frame)
{
    port_.write(frame);
    pause_(kPause);
}

} // namespace sub
