// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The loopback ports of the tests' and the tools' own servers (a broker, a bridge).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <set>

namespace loopback {

// A TCP port of the loopback that nothing listens on now, as the kernel picks one. The kernel
// may pick a port again once its probe socket is closed, so one process never gets the same
// number twice: a cluster's nodes ask for several each before any of them binds. 0 when the
// process can make no socket.
inline std::uint16_t freePort()
{
    static std::mutex handedOutGuard;
    static std::set<std::uint16_t> handedOut;
    for (;;) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), length);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
        ::close(s);
        const std::uint16_t port = ntohs(a.sin_port);
        if (port == 0) return 0; // the server's own bind says why
        const std::lock_guard lock(handedOutGuard);
        if (handedOut.insert(port).second) return port;
    }
}

// Whether something takes connections on the loopback's `port`.
inline bool answers(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

} // namespace loopback
