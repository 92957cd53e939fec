// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sub {

// One of the addresses a broker is reached at.
struct BrokerEndpoint {
    std::string host;
    int port = 0;

    friend bool operator==(const BrokerEndpoint&, const BrokerEndpoint&) = default;
};

// Where the telemetry is published: mqtt://[USER@]HOST[:PORT][,HOST[:PORT]...][/PREFIX], or
// mqtts:// for TLS. Several hosts are one broker reached several ways (a cluster's nodes, a
// standby): tried in turn, and the next one when a connection is lost.
struct BrokerAddress {
    bool tls = false;
    std::string user; // empty: none
    std::string host; // the first host
    int port = 0;
    std::string prefix; // topics are PREFIX/...
    std::vector<BrokerEndpoint> further{}; // the other hosts, in the order to try them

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

// Every host, the first first.
std::vector<BrokerEndpoint> endpoints(const BrokerAddress& address);

// "HOST:PORT", as the console names the broker to the operator ("HOST:PORT,HOST:PORT" for several).
std::string brokerName(const BrokerEndpoint& endpoint);
std::string brokerName(const BrokerAddress& address);

} // namespace sub
