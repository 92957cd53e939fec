#pragma once

#include <string>
#include <string_view>

namespace sub {

// What the receive poll and the self-test need from the main window: the ten display
// fields (1 current depth, 2 target depth, 3 to 10 motors 1 to 8) and the status log.
// Texts are UTF-8.
class Display {
public:
    virtual ~Display() = default;

    // Replaces the whole text of field Text<field>.
    virtual void setField(int field, std::string_view text) = 0;
    // The whole text of the status log, read anew each call.
    virtual std::string log() const = 0;
    virtual void setLog(std::string_view text) = 0;

    // Reads the log and writes it back with `addition` directly behind, no separator.
    void appendLog(std::string_view addition)
    {
        std::string text = log();
        text += addition;
        setLog(text);
    }
};

inline constexpr int kCurrentDepthField = 1;
inline constexpr int kTargetDepthField = 2;
inline constexpr int kFirstMotorField = 3; // motor m is field m + 2

} // namespace sub
