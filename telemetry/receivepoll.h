#pragma once

#include "telemetry/display.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sub {

// The receive poll: one tick takes the bytes one read of the port returned, keeps the
// synchronised stream as hex text in `recvhex`, and scans the whole buffer for records,
// which rewrite the display fields (kinds 87, 86) or report self-test results (kind 85).
//
// The stream is made of bytes, so the marker and records are only looked for where a
// byte begins, and only whole records are handled; a record cut short by the end of the
// buffer waits for the tick that completes it.
class ReceivePoll {
public:
    static constexpr std::string_view kMarker = "B38F80";
    // The buffer is cut back once it holds this many characters after a scan...
    static constexpr std::size_t kCap = 2048;
    // ...to its last three bytes, which may begin a record that the next read completes.
    static constexpr std::size_t kCapTail = 6;

    explicit ReceivePoll(Display& display);

    void tick(std::span<const std::uint8_t> bytes);

    // A self-test was started: results already in the buffer belong to an earlier one.
    void markSelfTest();

    const std::string& recvhex() const { return recvhex_; }
    bool synced() const { return synced_; }

private:
    void synchronise(std::span<const std::uint8_t> bytes);
    void scan();
    void cap();

    Display& display_;
    std::string recvhex_;
    bool synced_ = false;
    // Before synchronisation: the last bytes seen, in hex, in case the marker is split
    // between two reads.
    std::string unsynced_;
    // Kind-85 records that begin before this position were in the buffer at the last
    // press of the self-test button.
    std::size_t selfTestMark_ = 0;
};

} // namespace sub
