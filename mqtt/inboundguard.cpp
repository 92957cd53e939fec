// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/inboundguard.h"

namespace sub {
namespace {

// MQTT's packet types, as in the upper four bits of a packet's first byte; those without a special
// rule are missing.
enum PacketType : std::uint8_t {
    kConnect = 1, kConnack = 2, kPublish = 3, kPuback = 4, kPingreq = 12, kPingresp = 13, kDisconnect = 14
};
// Cannot clash with a real type, which has four bits.
constexpr std::uint8_t kMalformed = 0xFF;

std::string packetName(std::uint8_t type)
{
    static const char* const names[] = {"reserved", "CONNECT",  "CONNACK", "PUBLISH",  "PUBACK",   "PUBREC",
                                        "PUBREL",   "PUBCOMP",  "SUBSCRIBE", "SUBACK", "UNSUBSCRIBE", "UNSUBACK",
                                        "PINGREQ",  "PINGRESP", "DISCONNECT", "AUTH"};
    return type < 16 ? names[type] : "malformed packet";
}

} // namespace

// The state lives in the members, so a header or body may be split anywhere between calls. A
// returned header leaves its body in `bytes`, for the next call to skip.
std::optional<InboundGuard::Framing::Header> InboundGuard::Framing::next(std::span<const std::uint8_t>& bytes)
{
    while (!bytes.empty()) {
        if (skip_ > 0) {
            const std::size_t n = std::min<std::size_t>(skip_, bytes.size());
            skip_ -= static_cast<std::uint32_t>(n);
            bytes = bytes.subspan(n);
            continue;
        }
        const std::uint8_t b = bytes.front();
        bytes = bytes.subspan(1);
        if (!inHeader_) {
            inHeader_ = true;
            first_ = b;
            length_ = 0;
            lengthBytes_ = 0;
            continue;
        }
        // Seven bits a byte, the lowest first, the high bit meaning more: C1 02 is 65 + (2 << 7) =
        // 321, and the whole packet 1 + 2 + 321 = 324 bytes.
        length_ |= static_cast<std::uint32_t>(b & 0x7F) << (7 * lengthBytes_);
        // MQTT allows four length bytes, so the fourth may not announce another.
        if (++lengthBytes_ == 4 && (b & 0x80)) return Header{kMalformed, 0, 0};
        if (b & 0x80) continue;
        inHeader_ = false;
        skip_ = length_;
        return Header{static_cast<std::uint8_t>(first_ >> 4), static_cast<std::uint8_t>(first_ & 0x0F),
                      1 + static_cast<std::uint32_t>(lengthBytes_) + length_};
    }
    return std::nullopt;
}

// Must see the bytes before they go to the broker, as relayOut() does, or an answer could be
// judged before its request is counted.
void InboundGuard::sent(std::span<const std::uint8_t> bytes)
{
    while (const auto h = out_.next(bytes)) {
        if (h->type == kConnect) ++connects_;
        // Flag bits 1 and 2 hold the QoS: first byte 0x32 has flags 2, hence QoS 1.
        if (h->type == kPublish && ((h->flags >> 1) & 3) > 0) ++qos1Sent_;
        if (h->type == kPingreq) ++pings_;
    }
}

std::optional<std::string> InboundGuard::received(std::span<const std::uint8_t> bytes)
{
    // Once set, the verdict is returned by each later call without reading further.
    while (!verdict_) {
        const auto h = in_.next(bytes);
        if (!h) break;
        verdict_ = judge(*h);
    }
    return verdict_;
}

std::optional<std::string> InboundGuard::judge(const Framing::Header& h)
{
    if (h.type == kMalformed) return "it sent a malformed packet";
    if (h.type == kPublish) return "it sent a PUBLISH, though the console subscribes to nothing";
    // Judged from the header alone, so before the body has to arrive.
    if (h.length > kMaxPacketBytes)
        return "it sent a " + packetName(h.type) + " of " + std::to_string(h.length) + " bytes, more than the " +
               std::to_string(kMaxPacketBytes) + " the console takes";
    bool asked = false;
    switch (h.type) {
    // Answers are counted against requests: after one PINGREQ the first PINGRESP is 1 <= 1, asked
    // for, and the second 2 <= 1, not.
    case kConnack: asked = ++acknowledgedConnects_ <= connects_; break;
    case kPuback: asked = ++publishAcknowledgements_ <= qos1Sent_; break;
    case kPingresp: asked = ++pingAnswers_ <= pings_; break;
    case kDisconnect: asked = true; break;
    default: break;
    }
    // Only unasked packets reach the counter: three are forgiven and the fourth gives the verdict.
    if (asked || ++unasked_ <= kAllowance) return std::nullopt;
    return "it sent " + std::to_string(unasked_) + " packets the console never asked for (the last a " +
           packetName(h.type) + ")";
}

} // namespace sub
