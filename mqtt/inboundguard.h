// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sub {

// Follows the MQTT packets of one connection both ways, by their fixed headers alone, and
// says when the broker sends what a publisher that subscribes to nothing never asked for:
// a PUBLISH at all, a packet larger than the console takes, or answers to nothing (a
// PINGRESP without a PINGREQ, a PUBACK for no QoS 1 message) beyond a small allowance. Such
// a broker would otherwise cost the console a core, or the memory of a packet of 256 MiB:
// the connection is dropped before the packet reaches libmosquitto.
class InboundGuard {
public:
    // Also the Maximum Packet Size the console states in its CONNECT.
    static constexpr std::uint32_t kMaxPacketBytes = 16 * 1024;
    // Unasked answers forgiven on a connection.
    static constexpr int kAllowance = 3;

    // The console's bytes to the broker: what it asks for.
    void sent(std::span<const std::uint8_t> bytes);
    // The broker's bytes, before the console reads them; the reason when they go too far,
    // from then on.
    std::optional<std::string> received(std::span<const std::uint8_t> bytes);

private:
    // Finds the packets' fixed headers in a stream and skips their bodies.
    class Framing {
    public:
        struct Header {
            std::uint8_t type = 0; // the upper four bits of the first byte
            std::uint8_t flags = 0;
            std::uint32_t length = 0; // the whole packet's
        };
        // Takes bytes up to the end of the next header (or all of them); the header when it
        // is whole, an empty one with length 0 and type 0xFF when it is malformed.
        std::optional<Header> next(std::span<const std::uint8_t>& bytes);

    private:
        std::uint32_t skip_ = 0; // of the current packet's body
        bool inHeader_ = false;
        std::uint8_t first_ = 0;
        std::uint32_t length_ = 0;
        int lengthBytes_ = 0;
    };

    std::optional<std::string> judge(const Framing::Header& h);

    Framing out_, in_;
    std::optional<std::string> verdict_;
    std::uint64_t connects_ = 0, acknowledgedConnects_ = 0;
    std::uint64_t qos1Sent_ = 0, publishAcknowledgements_ = 0;
    std::uint64_t pings_ = 0, pingAnswers_ = 0;
    int unasked_ = 0;
};

} // namespace sub
