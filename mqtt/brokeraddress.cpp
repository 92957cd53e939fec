// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/brokeraddress.h"

#include "serial/networkaddress.h"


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

    std::string problem;
    std::optional<HostAndPort> parsed = parseHostAndPort(authority, problem);
    if (!parsed) {
        error = "the broker URL's address: " + problem;
        return std::nullopt;
    }
    a.host = std::move(parsed->host);
    if (parsed->port) a.port = *parsed->port;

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
