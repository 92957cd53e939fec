// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/serveaddress.h"

#include "serial/networkaddress.h"

#include <arpa/inet.h>

#include <charconv>

namespace sub {
namespace {

// Turns the text given for a listening address into a host and port, or into a message about what
// is wrong with it. The text is split at its last colon, the port is checked first, then the host
// must be a numeric address or localhost. Port digits must fill the whole text: "80x" is refused,
// and so is 65536, before the narrowing cast could wrap it to 0.
std::optional<std::uint16_t> portNumber(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool isAddressOf(int family, const std::string& host)
{
    unsigned char address[16];
    return ::inet_pton(family, host.c_str(), address) == 1;
}

} // namespace

bool ServeAddress::loopback() const
{
    unsigned char v4[4];
    if (host == "localhost" || host == "::1") return true;
    return ::inet_pton(AF_INET, host.c_str(), v4) == 1 && v4[0] == 127;
}

std::optional<ServeAddress> parseServeAddress(std::string_view text, std::string& problem)
{
    // The last colon, as an IPv6 host has its own: "[::1]:8080" gives port 8080.
    const std::size_t colon = text.rfind(':');
    const std::string_view portText = colon == std::string_view::npos ? text : text.substr(colon + 1);
    const std::optional<std::uint16_t> port = portNumber(portText);
    if (!port) {
        problem = "the port is not a number from 0 to 65535: \"" + std::string(portText) + "\"";
        return std::nullopt;
    }
    if (colon == std::string_view::npos) return ServeAddress{"127.0.0.1", *port};
    const std::optional<HostAndPort> host = parseHostAndPort(text.substr(0, colon), problem);
    if (!host) return std::nullopt;
    if (host->port) {
        problem = "one port, after the address: ADDRESS:PORT";
        return std::nullopt;
    }
    // A colon was found, so text is not empty and front() is valid.
    if (text.front() == '[' ? !isAddressOf(AF_INET6, host->host)
                            : !isAddressOf(AF_INET, host->host) && host->host != "localhost") {
        problem = "not an IP address, nor localhost: \"" + host->host + "\" (a name is not looked up)";
        return std::nullopt;
    }
    return ServeAddress{host->host, *port};
}

} // namespace sub
