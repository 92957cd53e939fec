#pragma once

#include "serial/serialport.h"

#include <chrono>
#include <functional>
#include <string_view>

namespace sub {

// Sends commands to the vehicle: one frame a write, then the calling thread is held for
// 300 ms so that consecutive frames leave at least that far apart.
class CommandLink {
public:
    using Pause = std::function<void(std::chrono::milliseconds)>;

    static constexpr std::chrono::milliseconds kPause{300};

    explicit CommandLink(SerialPort& port, Pause pause = blockingSleep);

    // Appends the checksum to the seven bytes in `hex` and writes the frame.
    void sendhexH(std::string_view hex);
    // Writes the bytes of `hex` as they stand.
    void sendhex(std::string_view hex);

    static void blockingSleep(std::chrono::milliseconds duration);

private:
    void send(const std::vector<std::uint8_t>& frame);

    SerialPort& port_;
    Pause pause_;
};

// The two commands the console sends, as hex text without the checksum.
inline constexpr std::string_view kSelfTestCommand = "B38F1080050000";
std::string targetDepthCommand(int depthValue);

} // namespace sub
