// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sub {

// Where the telemetry is published: mqtt://[USER@]HOST[:PORT][/PREFIX], or mqtts:// for TLS.
struct BrokerAddress {
    bool tls = false;
    std::string user; // empty: none
    std::string host;
    int port = 0;
    std::string prefix; // topics are PREFIX/...

    static constexpr int kPlainPort = 1883;
    // MQTT's limit for a topic, in bytes of UTF-8.
    static constexpr std::size_t kMaxTopicBytes = 65535;
    static constexpr int kTlsPort = 8883;

    friend bool operator==(const BrokerAddress&, const BrokerAddress&) = default;
};

// parseBrokerUrl's reason for a URL with a password in it.
inline constexpr std::string_view kNoPasswordInUrl =
    "no password in the broker URL: give it in SUBCONSOLE_MQTT_PASSWORD or --mqtt-password-file";

// The address a URL names, or nullopt with the reason in `error`. Without a prefix the
// topics go under subconsole/<hostName>. A prefix must be UTF-8 without control characters,
// not begin with $ and leave the longest topic within MQTT's 65535 bytes: a broker would
// otherwise drop the console's messages without a word, or take them for its own.
std::optional<BrokerAddress> parseBrokerUrl(std::string_view url, std::string_view hostName, std::string& error);

// "HOST:PORT", as the console names the broker to the operator.
std::string brokerName(const BrokerAddress& address);

} // namespace sub
