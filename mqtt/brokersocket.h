// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
// blocking, within a deadline and cut short when the console ends; written and read
// without blocking; and closed so that what was written arrives (a close with unread bytes
// would reset the connection, and the broker drop what it had not read yet).
class BrokerSocket {
public:
    using Clock = std::chrono::steady_clock;
    // Waits may be cut short by `wakeFd` becoming readable; `ended` then says whether to give up.
    struct Interrupt {
        int wakeFd = -1;
        std::function<bool()> ended;
    };

    BrokerSocket() = default;
    ~BrokerSocket();
    BrokerSocket(const BrokerSocket&) = delete;
    BrokerSocket& operator=(const BrokerSocket&) = delete;

    // Connects (and shakes hands, with `tls`); the reason when it failed.
    std::optional<std::string> connect(const std::string& host, int port, const TlsTrust* tls,
                                       Clock::time_point deadline, const Interrupt& interrupt);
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
    // the broker hangs up, at most until `deadline`; then closes.
    void shutdown(Clock::time_point deadline);
    void close();

private:
    std::optional<std::string> connectTcp(const std::string& host, int port, Clock::time_point deadline,
                                          const Interrupt& interrupt);
    std::optional<std::string> handshake(const std::string& host, const TlsTrust& tls, Clock::time_point deadline,
                                         const Interrupt& interrupt);
    bool fail(std::string why);
    // What to poll the socket for.
    short events() const;

    int fd_ = -1;
    ssl_st* ssl_ = nullptr;
    std::vector<std::uint8_t> out_;
    bool tlsWantsWrite_ = false;
    std::string failure_;
};

} // namespace sub
