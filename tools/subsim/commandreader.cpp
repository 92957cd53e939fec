// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandreader.h"

namespace subsim {

// Joins new bytes to the tail kept from earlier calls, so that a frame split across reads is still
// recognised, and returns whole frames, refused ones included, apart from stray bytes.
CommandReader::Result CommandReader::feed(const Bytes& bytes)
{
    const auto& kHead = sub::kFrameHead;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    Result result;
    std::size_t at = 0;
    while (at < pending_.size()) {
        // Does a frame head start here (as far as the bytes go)?
        std::size_t matched = 0;
        while (matched < 4 && at + matched < pending_.size() && pending_[at + matched] == kHead[matched]) ++matched;
        // Only one byte is passed over, so a head starting inside a failed match is still found.
        if (at + matched < pending_.size() && matched < 4) {
            result.stray.push_back(pending_[at++]);
            continue;
        }
        if (pending_.size() - at < 8) break; // a frame still coming
        Command c;
        c.bytes.assign(pending_.begin() + at, pending_.begin() + at + 8);
        c.code = sub::commandCodeOf(c.bytes[4]);
        // Low byte first: 2C 01 gives 0x012C, which is 300.
        c.payload = std::uint16_t(c.bytes[5] | (c.bytes[6] << 8));
        if (sub::frameChecksum(std::span(c.bytes).first<7>()) != c.bytes[7]) {
            c.reason = "bad checksum";
        } else if (!c.code) {
            c.reason = "unknown command";
        } else {
            c.accepted = true;
        }
        result.commands.push_back(std::move(c));
        at += 8;
    }
    // Keeps at most seven bytes, the start of a possible frame.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return result;
}

} // namespace subsim
