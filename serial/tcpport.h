// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/deadlineclock.h"
#include "serial/networkaddress.h"
#include "serial/serialport.h"

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace sub {

// A serial line behind a network serial bridge (ser2net, a serial-server module): a raw TCP
// connection used exactly as a serial port. The line settings are the bridge's. Read only
// when the tick asks, like the device port, so a busy line wakes the console no more often
// than its tick; each frame leaves in one segment at once (TCP_NODELAY); the bridge closing
// the connection is a hang-up, and keep-alive finds a dead bridge or cable within
// kDeadPeerSeconds. The console only connects: it listens on nothing.
class TcpSerialPort final : public SerialPort {
public:
    static constexpr std::size_t kReadLimit = 1024;
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};
    // A name may stand for several addresses, of which some never answer (the usual
    // dual-stack name whose IPv6 route is broken): while one has not answered for this long,
    // the next is tried beside it, as Happy Eyeballs does (RFC 8305), all within
    // kConnectTimeout. One that fails makes way for the next at once.
    static constexpr std::chrono::milliseconds kAttemptDelay{250};
    // Keep-alive probes after 3 s of silence, every 2 s, and three unanswered end the line;
    // unacknowledged commands end it in the same time. With the tick that reads the end,
    // within 10 s.
    static constexpr int kKeepIdleSeconds = 3;
    static constexpr int kKeepIntervalSeconds = 2;
    static constexpr int kKeepCount = 3;
    static constexpr int kDeadPeerSeconds = kKeepIdleSeconds + kKeepIntervalSeconds * kKeepCount;

    struct Address {
        sockaddr_storage storage{};
        socklen_t length = 0;
    };
    // The addresses a bridge's name stands for, in the order to try them; none, with the
    // reason in `problem`, when it stands for none.
    using Resolver = std::function<std::vector<Address>(const NetworkAddress& bridge, std::string& problem)>;
    // The system's (getaddrinfo), which may wait.
    static std::vector<Address> systemResolver(const NetworkAddress& bridge, std::string& problem);

    // Its deadlines on `clock`, a test's or the machine's.
    explicit TcpSerialPort(Resolver resolver = systemResolver, const DeadlineClock& clock = machineDeadlines())
        : resolver_(std::move(resolver)), clock_(clock)
    {
    }
    ~TcpSerialPort() override;
    TcpSerialPort(const TcpSerialPort&) = delete;
    TcpSerialPort& operator=(const TcpSerialPort&) = delete;

    // Resolves the bridge's name (tcp://HOST:PORT) and connects, waiting at most
    // kConnectTimeout.
    std::optional<PortError> open(const std::string& device) override;
    // Connects again to the addresses open() found, without waiting: the connections under
    // way are looked at again, and the next address tried when due, in the next call.
    bool reopen() override;
    std::vector<std::uint8_t> read() override;
    void write(std::span<const std::uint8_t> bytes) override;

    const std::string& device() const { return device_; }
    // The connected socket, or -1.
    int descriptor() const { return connected_ ? fd_ : -1; }

private:
    enum class Progress { Connected, Pending, Failed };
    using TimePoint = DeadlineClock::TimePoint;
    struct Attempt {
        int fd = -1;
        std::size_t address = 0;
        TimePoint started;
    };

    // Goes on connecting until `until` at the latest: starts the next address when nothing is
    // under way or the last one started kAttemptDelay ago (at most startsLeft_ more), and
    // takes the first that answers. An address not answering within kConnectTimeout is
    // given up. Failed when nothing is under way and nothing more may be started.
    Progress connectStep(TimePoint until);
    // True when the address connected at once.
    bool startNextAttempt();
    // Waits until `until` at most for the attempts under way; the socket of one that connected.
    std::optional<int> pollAttempts(TimePoint until);
    void dropAttemptsOlderThan(TimePoint started);
    void closeAttempts();
    Progress established();
    PortError connectError() const;
    void fail(const PortError& error);
    void closeSocket();

    Resolver resolver_;
    const DeadlineClock& clock_;
    std::string device_;
    std::vector<Address> addresses_;
    int fd_ = -1;
    bool connected_ = false;
    // The connections under way, oldest first, and which address comes next.
    std::vector<Attempt> attempts_;
    std::size_t nextAddress_ = 0;
    std::size_t startsLeft_ = 0;
    TimePoint lastStarted_;
    int lastError_ = 0;
};

} // namespace sub
