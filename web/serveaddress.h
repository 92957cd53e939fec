// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sub {

// Where the page's server listens: --serve [ADDRESS:]PORT. Without an address, on the
// loopback only, so that nothing beyond this machine reaches the dive unless the operator says
// so; with one, on that address of this machine (0.0.0.0 or [::] for all of them).
struct ServeAddress {
    std::string host; // an IPv4 or IPv6 address (without brackets), or "localhost"
    std::uint16_t port = 0; // 0: any free port, which the URL printed at the start tells

    bool loopback() const;
    friend bool operator==(const ServeAddress&, const ServeAddress&) = default;
};

std::optional<ServeAddress> parseServeAddress(std::string_view text, std::string& problem);

} // namespace sub
