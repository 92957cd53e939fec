#include "serial/commandlink.h"

#include "serial/frames.h"
#include "serial/hextext.h"

#include <string>
#include <thread>

namespace sub {

CommandLink::CommandLink(SerialPort& port, Pause pause) : port_(port), pause_(std::move(pause)) {}

void CommandLink::blockingSleep(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

void CommandLink::send(const std::vector<std::uint8_t>& frame)
{
    // A text too short to make a frame writes nothing, and so needs no pause either.
    if (frame.empty()) return;
    port_.write(frame);
    pause_(kPause);
}

void CommandLink::sendhexH(std::string_view hex)
{
    send(checksummedFrame(hex));
}

void CommandLink::sendhex(std::string_view hex)
{
    send(rawFrame(hex));
}

std::string targetDepthCommand(int depthValue)
{
    // The payload is the depth value, low byte first.
    const std::uint8_t payload[] = {static_cast<std::uint8_t>(depthValue & 0xFF),
                                    static_cast<std::uint8_t>((depthValue >> 8) & 0xFF)};
    std::string hex = "B38F108006";
    appendHex(hex, payload);
    return hex;
}

} // namespace sub
