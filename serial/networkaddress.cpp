// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/networkaddress.h"

#include <array>
#include <charconv>

namespace sub {
namespace {

// Turns a device's text into a host and a port in two steps. afterScheme strips a known scheme,
// then parseHostAndPort splits what is left and checks the port, which it leaves empty when none
// is given. parseNetworkDevice runs both and refuses that empty port, so a port is optional only
// for direct callers of parseHostAndPort.
constexpr std::array<std::string_view, 2> kSchemes{"tcp://", "socket://"};

std::optional<std::string_view> afterScheme(std::string_view device)
{
    for (const std::string_view scheme : kSchemes)
        if (device.starts_with(scheme)) return device.substr(scheme.size());
    return std::nullopt;
}

} // namespace

bool isNetworkDevice(std::string_view device) { return afterScheme(device).has_value(); }

std::optional<HostAndPort> parseHostAndPort(std::string_view text, std::string& problem)
{
    std::string_view host;
    std::string_view rest; // nothing, or ":PORT"
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            problem = "an IPv6 address without its closing bracket";
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
    } else {
        // Without a colon rfind gives npos, so the whole text becomes the host and rest stays
        // empty.
        const std::size_t colon = text.rfind(':');
        host = text.substr(0, colon);
        if (colon != std::string_view::npos) rest = text.substr(colon);
        // The split is at the last colon, so "::1" leaves ":" as the host and is refused here
        // instead of being read as port 1.
        if (host.find(':') != std::string_view::npos) {
            problem = "an IPv6 address needs brackets ([ADDRESS]:PORT)";
            return std::nullopt;
        }
    }
    if (host.empty()) {
        problem = "no host before the port";
        return std::nullopt;
    }
    HostAndPort parsed{std::string(host), std::nullopt};
    if (rest.empty()) return parsed;
    // Only the bracket form can get here without a colon, as in "[::1]80".
    if (!rest.starts_with(':')) {
        problem = "no port after the address";
        return std::nullopt;
    }
    const std::string_view port = rest.substr(1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is no digit, so "80x" gives 80 and only the end
    // test refuses it.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
        problem = "the port is not a number from 1 to 65535: \"" + std::string(port) + "\"";
        return std::nullopt;
    }
    parsed.port = static_cast<std::uint16_t>(value);
    return parsed;
}

std::optional<NetworkAddress> parseNetworkDevice(std::string_view device, std::string& problem)
{
    const std::optional<std::string_view> rest = afterScheme(device);
    if (!rest) {
        problem = "not a network address (tcp://HOST:PORT)";
        return std::nullopt;
    }
    std::optional<HostAndPort> parsed = parseHostAndPort(*rest, problem);
    if (!parsed) return std::nullopt;
    if (!parsed->port) {
        problem = "no port after the address (tcp://HOST:PORT)";
        return std::nullopt;
    }
    return NetworkAddress{std::move(parsed->host), *parsed->port};
}

} // namespace sub
