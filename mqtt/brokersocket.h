// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/deadlineclock.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace sub {

// What a TLS connection trusts: the CA certificates of a file, or the system's.
class TlsTrust {
public:
    // nullopt, with the reason in `error`, when the file does not hold a PEM certificate.
    static std::optional<TlsTrust> load(const std::string& caFile, std::string& error);
    ~TlsTrust();
    TlsTrust(TlsTrust&& other) noexcept;
    TlsTrust& operator=(TlsTrust&& other) noexcept;
    TlsTrust(const TlsTrust&) = delete;

    ssl_ctx_st* context() const { return context_; }

private:
    explicit TlsTrust(ssl_ctx_st* context) : context_(context) {}
    ssl_ctx_st* context_ = nullptr;
};

// The console's TCP connection to the broker, in TLS when given a trust: made without
// blocking, within deadlines on its clock and cut short when the console ends; written and
// read without blocking; and closed so that what was written arrives (a close with unread
// bytes would reset the connection, and the broker drop what it had not read yet).
class BrokerSocket {
public:
    using TimePoint = DeadlineClock::TimePoint;
    // A name may stand for several addresses of which some never answer (a dual-stack name
    // whose IPv6 route is broken, a host that has gone): each is given this long of its own,
    // in the order the resolver gives them, and one that fails makes way for the next at once.
    static constexpr std::chrono::milliseconds kAddressWait{3000};
    static constexpr std::chrono::milliseconds kHandshakeWait{5000};

    struct Address {
        sockaddr_storage storage{};
        socklen_t length = 0;
    };
    // The addresses `host` stands for, in the order to try them; none, with the reason in
    // `problem`, when it stands for none.
    using Resolver = std::function<std::vector<Address>(const std::string& host, int port, std::string& problem)>;
    // The system's (getaddrinfo), which may wait and cannot be cut short.
    static std::vector<Address> systemResolver(const std::string& host, int port, std::string& problem);

    // Waits may be cut short by `wakeFd` becoming readable; `ended` then says whether to give up.
    struct Interrupt {
        int wakeFd = -1;
        std::function<bool()> ended;
    };

    explicit BrokerSocket(const DeadlineClock& clock = machineDeadlines(), Resolver resolver = systemResolver)
        : clock_(clock), resolver_(std::move(resolver))
    {
    }
    ~BrokerSocket();
    BrokerSocket(const BrokerSocket&) = delete;
    BrokerSocket& operator=(const BrokerSocket&) = delete;

    // Connects (and shakes hands, with `tls`); the reason when it failed.
    std::optional<std::string> connect(const std::string& host, int port, const TlsTrust* tls,
                                       const Interrupt& interrupt);
    int fd() const { return fd_; }
    // Sends `bytes` after what still waits, as far as the socket takes them now; false when
    // the connection failed (failure()).
    bool write(std::span<const std::uint8_t> bytes);
    bool flush();
    bool wantsWrite() const { return !out_.empty() || tlsWantsWrite_; }
    // What came, appended to `into`; false when the connection ended or failed (failure()).
    bool read(std::vector<std::uint8_t>& into);
    const std::string& failure() const { return failure_; }
    // Writes what waits, says goodbye (TLS's close_notify, then TCP's FIN) and reads until
    // the broker hangs up, at most until `deadline` (now: what the socket holds) and
    // kMostDrained bytes; then closes.
    void shutdown(TimePoint deadline);
    static constexpr std::size_t kMostDrained = 1 << 20;
    void close();

private:
    enum class Waited { Ready, TimedOut, Ended };
    // Waits for `events` until `deadline`, or until the console ends.
    Waited waitFor(short events, TimePoint deadline, const Interrupt& interrupt);
    std::optional<std::string> connectTcp(const std::string& host, int port, const Interrupt& interrupt);
    // The reason when `address` did not connect within kAddressWait.
    std::optional<std::string> connectTo(const Address& address, const Interrupt& interrupt);
    std::optional<std::string> handshake(const std::string& host, const TlsTrust& tls, const Interrupt& interrupt);
    bool fail(std::string why);
    // What to poll the socket for.
    short events() const;

    const DeadlineClock& clock_;
    Resolver resolver_;
    int fd_ = -1;
    ssl_st* ssl_ = nullptr;
    std::vector<std::uint8_t> out_;
    bool tlsWantsWrite_ = false;
    std::string failure_;
};

} // namespace sub
