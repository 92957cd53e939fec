// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sub {

// A serial line reached through a network serial bridge: the bridge's host (a name, an
// IPv4 address, or an IPv6 address without its brackets) and its TCP port.
struct NetworkAddress {
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const NetworkAddress&) const = default;
};

// HOST or HOST:PORT: the host a name, an IPv4 address or an IPv6 address in brackets, the
// port, when there is one, 1 to 65535. Empty, with what is wrong in `problem`, when it is
// malformed.
struct HostAndPort {
    std::string host; // an IPv6 address without its brackets
    std::optional<std::uint16_t> port;
};
std::optional<HostAndPort> parseHostAndPort(std::string_view text, std::string& problem);

// Whether the device names a network bridge (tcp://HOST:PORT, or pySerial's
// socket://HOST:PORT) rather than a device path.
bool isNetworkDevice(std::string_view device);

// The bridge a network device names; empty, with what is wrong in `problem`, when it is
// malformed.
std::optional<NetworkAddress> parseNetworkDevice(std::string_view device, std::string& problem);

} // namespace sub
