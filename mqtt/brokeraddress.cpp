// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/brokeraddress.h"

#include <charconv>

namespace sub {
namespace {

// The levels of a topic we publish to may not hold MQTT's wildcards.
bool holdsWildcard(std::string_view s)
{
    return s.find_first_of("+#") != std::string_view::npos;
}

std::string defaultPrefix(std::string_view hostName)
{
    std::string host(hostName.empty() ? "localhost" : hostName);
    for (char& c : host)
        if (c == '/' || c == '+' || c == '#') c = '_';
    return "subconsole/" + host;
}

} // namespace

std::optional<BrokerAddress> parseBrokerUrl(std::string_view url, std::string_view hostName, std::string& error)
{
    BrokerAddress a;
    if (url.starts_with("mqtt://")) {
        url.remove_prefix(7);
        a.port = BrokerAddress::kPlainPort;
    } else if (url.starts_with("mqtts://")) {
        url.remove_prefix(8);
        a.tls = true;
        a.port = BrokerAddress::kTlsPort;
    } else {
        error = "the broker URL must start with mqtt:// or mqtts://";
        return std::nullopt;
    }

    const std::size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    std::string_view prefix = slash == std::string_view::npos ? std::string_view() : url.substr(slash + 1);

    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        if (user.find(':') != std::string_view::npos) {
            error = "no password in the broker URL: give it in SUBCONSOLE_MQTT_PASSWORD or --mqtt-password-file";
            return std::nullopt;
        }
        if (user.empty()) {
            error = "the broker URL has an empty user name";
            return std::nullopt;
        }
        a.user = user;
        authority.remove_prefix(at + 1);
    }

    // What follows the host: nothing, or ":PORT".
    std::string_view rest;
    if (authority.starts_with('[')) { // an IPv6 address
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            error = "the broker URL has an unclosed [ in its host";
            return std::nullopt;
        }
        a.host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
    } else {
        const std::size_t colon = authority.find(':');
        a.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) rest = authority.substr(colon);
    }
    if (a.host.empty()) {
        error = "the broker URL names no host";
        return std::nullopt;
    }
    if (!rest.empty()) {
        const std::string_view port = rest.substr(1);
        int value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (!rest.starts_with(':') || port.empty() || ec != std::errc() || end != port.data() + port.size() ||
            value < 1 || value > 65535) {
            error = "the broker URL's port must be a number from 1 to 65535";
            return std::nullopt;
        }
        a.port = value;
    }

    while (prefix.ends_with('/')) prefix.remove_suffix(1);
    if (holdsWildcard(prefix) || prefix.find('?') != std::string_view::npos) {
        error = "the topic prefix may not hold +, # or ?: " + std::string(prefix);
        return std::nullopt;
    }
    a.prefix = prefix.empty() ? defaultPrefix(hostName) : std::string(prefix);
    return a;
}

std::string brokerName(const BrokerAddress& address)
{
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

} // namespace sub
