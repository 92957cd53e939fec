// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sub {

// The packets of MQTT 5 and 3.1.1 that a client which only publishes sends, and the broker's
// answers to them, as bytes: built from small value types, and read back into them with every
// length checked. A body is a packet after its fixed header (InboundGuard finds those).
using Bytes = std::vector<std::uint8_t>;

// The protocol level a CONNECT names.
enum class MqttVersion : std::uint8_t { V311 = 4, V5 = 5 };

enum class PacketType : std::uint8_t {
    Connect = 1, Connack = 2, Publish = 3, Puback = 4, Pubrec = 5, Pubrel = 6, Pubcomp = 7, Subscribe = 8,
    Suback = 9, Unsubscribe = 10, Unsuback = 11, Pingreq = 12, Pingresp = 13, Disconnect = 14, Auth = 15
};
std::string_view packetName(PacketType type);
// The length of a whole packet, its fixed header and all, whose body is `bodyLength` bytes.
std::size_t packetSize(std::size_t bodyLength);

// MQTT 5's reason codes, as far as a publisher meets them (the standard's names: reasonName).
enum class ReasonCode : std::uint8_t {
    Success = 0x00, NoMatchingSubscribers = 0x10, UnspecifiedError = 0x80, MalformedPacket = 0x81,
    ProtocolError = 0x82, ImplementationSpecificError = 0x83, UnsupportedProtocolVersion = 0x84,
    ClientIdentifierNotValid = 0x85, BadUserNameOrPassword = 0x86, NotAuthorized = 0x87, ServerUnavailable = 0x88,
    ServerBusy = 0x89, Banned = 0x8A, ServerShuttingDown = 0x8B, BadAuthenticationMethod = 0x8C,
    KeepAliveTimeout = 0x8D, SessionTakenOver = 0x8E, TopicNameInvalid = 0x90, PacketIdentifierInUse = 0x91,
    ReceiveMaximumExceeded = 0x93, TopicAliasInvalid = 0x94, PacketTooLarge = 0x95, MessageRateTooHigh = 0x96,
    QuotaExceeded = 0x97, AdministrativeAction = 0x98, PayloadFormatInvalid = 0x99, RetainNotSupported = 0x9A,
    QosNotSupported = 0x9B, UseAnotherServer = 0x9C, ServerMoved = 0x9D, ConnectionRateExceeded = 0x9F,
    MaximumConnectTime = 0xA0
};
// The standard's name of a reason code ("Not authorized"), or "reason code 0xNN".
std::string reasonName(std::uint8_t code);
// "Not authorized (0x87)".
std::string reasonText(std::uint8_t code);

// What the broker publishes when the connection ends without a DISCONNECT.
struct WillMessage {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
    // MQTT 5: how long the broker holds it back; a reconnect within it sends none.
    std::uint32_t delaySeconds = 0;
    // MQTT 5: name and value pairs a subscriber reads beside the payload.
    std::vector<std::pair<std::string, std::string>> userProperties{};
};

struct ConnectRequest {
    MqttVersion version = MqttVersion::V5;
    std::string clientId; // empty: the broker gives one (MQTT 5 says which in its CONNACK)
    bool cleanStart = true;
    std::uint16_t keepAliveSeconds = 0;
    // MQTT 5: how long the broker keeps the session after the connection; 0 ends it with it.
    std::uint32_t sessionExpirySeconds = 0;
    // MQTT 5: the largest packet the console takes from the broker.
    std::uint32_t maxPacketBytes = 0; // 0: not said
    std::optional<WillMessage> will;
    std::string user; // empty: none
    std::optional<std::string_view> password;
};
Bytes connectPacket(const ConnectRequest& request);

// What a broker allows a client on a connection (MQTT 5 says them in its CONNACK; a 3.1.1
// broker says none, and these are then what it takes).
struct BrokerLimits {
    static constexpr std::uint32_t kUnlimited = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t maxPacketBytes = kUnlimited;
    std::uint16_t receiveMaximum = 65535; // QoS 1 messages unacknowledged at once
    std::uint16_t topicAliasMaximum = 0;
    bool retainAvailable = true;
    int maximumQos = 2;

    friend bool operator==(const BrokerLimits&, const BrokerLimits&) = default;
};

struct Connack {
    bool sessionPresent = false;
    // MQTT 5's reason code, or 3.1.1's return code when `in311`.
    std::uint8_t code = 0;
    // A 3.1.1 answer: to a 3.1.1 CONNECT, or from a 3.1.1 broker to an MQTT 5 one, which it
    // refuses so.
    bool in311 = false;
    BrokerLimits limits;
    std::optional<std::uint16_t> serverKeepAliveSeconds;
    std::optional<std::uint32_t> sessionExpirySeconds;
    std::string assignedClientId;
    std::string reasonString;

    bool accepted() const { return code == 0; }
    // The broker does not speak the version the CONNECT asked for.
    bool refusesVersion() const;
    // Why the broker refused: the reason code's or return code's name, and its reason string.
    std::string refusal() const;
};
// nullopt, with the reason in `error`, when `body` is no CONNACK of `version`.
std::optional<Connack> readConnack(std::span<const std::uint8_t> body, MqttVersion version, std::string& error);

// A PUBLISH: `id` for QoS 1 and above, 0 for QoS 0.
Bytes publishPacket(std::string_view topic, std::string_view payload, int qos, bool retain, std::uint16_t id,
                    MqttVersion version);
// Its length in bytes, without building it.
std::size_t publishPacketSize(std::string_view topic, std::string_view payload, int qos, MqttVersion version);

struct Puback {
    std::uint16_t id = 0;
    std::uint8_t code = 0;
    std::string reasonString;
};
std::optional<Puback> readPuback(std::span<const std::uint8_t> body, MqttVersion version, std::string& error);

Bytes pingreqPacket();

struct Disconnect {
    std::uint8_t code = 0;
    std::string reasonString;
    std::string serverReference; // MQTT 5: another broker to use instead
};
// The goodbye; with MQTT 5 its reason code and reason string (left out when it would make
// the packet larger than `maxPacketBytes`), and the session's expiry from now on when given
// (only to a session whose CONNECT gave one).
Bytes disconnectPacket(MqttVersion version, ReasonCode code = ReasonCode::Success, std::string_view reasonString = {},
                       std::uint32_t maxPacketBytes = BrokerLimits::kUnlimited,
                       std::optional<std::uint32_t> sessionExpirySeconds = std::nullopt);
std::optional<Disconnect> readDisconnect(std::span<const std::uint8_t> body, MqttVersion version, std::string& error);

} // namespace sub
