// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/inboundguard.h"

#include <algorithm>

namespace sub {

// Follows the MQTT packet framing of both directions of a connection and decides whether the
// broker's packets may go on. sent() counts the requests in the console's bytes, and received()
// rebuilds the broker's packets, letting judge() see each header before its body is collected.
// Both directions keep their state between calls, so packets may be split anywhere. Requests must
// be passed to sent() before their answers reach received(), or the answers count as unasked.
std::uint32_t InboundGuard::Framing::Header::length() const
{
    return static_cast<std::uint32_t>(packetSize(bodyLength));
}

std::optional<InboundGuard::Framing::Header> InboundGuard::Framing::next(std::span<const std::uint8_t>& bytes)
{
    // The caller must take the body off the stream before calling again, or body bytes would be
    // read as a header.
    while (!bytes.empty()) {
        const std::uint8_t b = bytes.front();
        bytes = bytes.subspan(1);
        if (!inHeader_) {
            inHeader_ = true;
            first_ = b;
            length_ = 0;
            lengthBytes_ = 0;
            continue;
        }
        // Each byte adds seven bits, lowest first, and its top bit says that another follows: 0x80
        // 0x80 0x01 gives 0 + 0 + (1 << 14) = 16384. A fourth byte that still asks for more is
        // malformed.
        length_ |= static_cast<std::uint32_t>(b & 0x7F) << (7 * lengthBytes_);
        if (++lengthBytes_ == 4 && (b & 0x80)) return Header{kMalformed, 0, 0};
        if (b & 0x80) continue;
        inHeader_ = false;
        return Header{static_cast<std::uint8_t>(first_ >> 4), static_cast<std::uint8_t>(first_ & 0x0F), length_};
    }
    return std::nullopt;
}

void InboundGuard::sent(std::span<const std::uint8_t> bytes)
{
    for (;;) {
        // The rest of a body that began in an earlier call is skipped first.
        const std::size_t skipped = std::min<std::size_t>(outSkip_, bytes.size());
        outSkip_ -= static_cast<std::uint32_t>(skipped);
        bytes = bytes.subspan(skipped);
        const auto h = out_.next(bytes);
        if (!h) return;
        outSkip_ = h->bodyLength;
        if (h->type == static_cast<std::uint8_t>(PacketType::Connect)) ++connects_;
        if (h->type == static_cast<std::uint8_t>(PacketType::Pingreq)) ++pings_;
    }
}

std::optional<std::string> InboundGuard::received(std::span<const std::uint8_t> bytes, std::vector<Packet>& packets)
{
    // Once there is a verdict, no more bytes are taken and each later call returns it again.
    while (!verdict_ && !bytes.empty()) {
        if (reading_) {
            const std::size_t n = std::min<std::size_t>(inLeft_, bytes.size());
            reading_->body.insert(reading_->body.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            inLeft_ -= static_cast<std::uint32_t>(n);
            bytes = bytes.subspan(n);
        } else {
            const auto h = in_.next(bytes);
            if (!h) break;
            verdict_ = judge(*h);
            if (verdict_) break;
            reading_ = Packet{static_cast<PacketType>(h->type), h->flags, {}};
            // The length comes from the broker, but judge() has already limited it, so this
            // reserves less than 16 KiB.
            reading_->body.reserve(h->bodyLength);
            inLeft_ = h->bodyLength;
        }
        // Also reached right after a header, so a packet without a body, such as a PINGRESP, is
        // complete at once.
        if (reading_ && inLeft_ == 0) {
            packets.push_back(std::move(*reading_));
            reading_.reset();
        }
    }
    return verdict_;
}

std::optional<std::string> InboundGuard::judge(const Framing::Header& h)
{
    if (h.type == Framing::kMalformed) {
        verdictCode_ = ReasonCode::MalformedPacket;
        return "it sent a malformed packet";
    }
    const auto type = static_cast<PacketType>(h.type);
    if (type == PacketType::Publish) return "it sent a PUBLISH, though the console subscribes to nothing";
    if (h.length() > kMaxPacketBytes) {
        verdictCode_ = ReasonCode::PacketTooLarge;
        return "it sent a " + std::string(packetName(type)) + " of " + std::to_string(h.length()) +
               " bytes, more than the " + std::to_string(kMaxPacketBytes) + " the console takes";
    }
    bool asked = false;
    switch (type) {
    // Answers are matched by count: after one CONNECT the first CONNACK is asked for (1 <= 1), a
    // second is not (2 <= 1).
    case PacketType::Connack: asked = ++acknowledgedConnects_ <= connects_; break;
    case PacketType::Pingresp: asked = ++pingAnswers_ <= pings_; break;
    // Which messages an acknowledgement stands for only the connection knows.
    case PacketType::Puback: asked = true; break;
    case PacketType::Disconnect: asked = true; break;
    default: break;
    }
    // unasked_ grows only for unasked packets and is not reset by good ones: with an allowance of
    // 3, the fourth brings the verdict.
    if (asked || ++unasked_ <= kAllowance) return std::nullopt;
    return "it sent " + std::to_string(unasked_) + " packets the console never asked for (the last a " +
           std::string(packetName(type)) + ")";
}

} // namespace sub
