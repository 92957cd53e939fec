// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mqtt/packets.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sub {

// Reads the MQTT packets of one connection both ways and hands the broker's on whole, each
// once its fixed header has been judged: a broker that sends what a publisher subscribing to
// nothing never asked for (a PUBLISH at all, a packet larger than the console takes, or
// answers to nothing, a PINGRESP without a PINGREQ, beyond a small allowance) would
// otherwise cost the console a core, or the memory of a packet of 256 MiB. Such a packet's
// body is never read.
class InboundGuard {
public:
    // Also the Maximum Packet Size the console states in its CONNECT.
    static constexpr std::uint32_t kMaxPacketBytes = 16 * 1024;
    // Unasked answers forgiven on a connection.
    static constexpr int kAllowance = 3;

    struct Packet {
        PacketType type = PacketType::Connect;
        std::uint8_t flags = 0; // the lower four bits of the first byte
        Bytes body;
    };

    // The console's bytes to the broker: what it asks for.
    void sent(std::span<const std::uint8_t> bytes);
    // The broker's bytes, before the console reads them: the packets they complete are
    // appended to `packets`. The reason when they go too far, from then on.
    std::optional<std::string> received(std::span<const std::uint8_t> bytes, std::vector<Packet>& packets);
    // What the verdict calls for in an MQTT 5 DISCONNECT.
    ReasonCode verdictCode() const { return verdictCode_; }

private:
    // Finds the packets' fixed headers in a stream.
    class Framing {
    public:
        struct Header {
            std::uint8_t type = 0; // the upper four bits of the first byte
            std::uint8_t flags = 0;
            std::uint32_t bodyLength = 0;
            std::uint32_t length() const; // the whole packet's
        };
        // Takes bytes up to the end of the next header (or all of them); the header when it
        // is whole, one of type kMalformed when it is malformed.
        std::optional<Header> next(std::span<const std::uint8_t>& bytes);
        static constexpr std::uint8_t kMalformed = 0xFF;

    private:
        bool inHeader_ = false;
        std::uint8_t first_ = 0;
        std::uint32_t length_ = 0;
        int lengthBytes_ = 0;
    };

    std::optional<std::string> judge(const Framing::Header& h);

    Framing out_, in_;
    std::uint32_t outSkip_ = 0; // of the console's current packet's body
    std::optional<Packet> reading_; // the broker's packet whose body is coming
    std::uint32_t inLeft_ = 0;
    std::optional<std::string> verdict_;
    ReasonCode verdictCode_ = ReasonCode::ProtocolError;
    std::uint64_t connects_ = 0, acknowledgedConnects_ = 0;
    std::uint64_t pings_ = 0, pingAnswers_ = 0;
    int unasked_ = 0;
};

} // namespace sub
