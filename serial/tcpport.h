// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/serialport.h"

#include <sys/socket.h>

#include <chrono>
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
    // Keep-alive probes after 3 s of silence, every 2 s, and three unanswered end the line;
    // unacknowledged commands end it in the same time. With the tick that reads the end,
    // within 10 s.
    static constexpr int kKeepIdleSeconds = 3;
    static constexpr int kKeepIntervalSeconds = 2;
    static constexpr int kKeepCount = 3;
    static constexpr int kDeadPeerSeconds = kKeepIdleSeconds + kKeepIntervalSeconds * kKeepCount;

    TcpSerialPort() = default;
    ~TcpSerialPort() override;
    TcpSerialPort(const TcpSerialPort&) = delete;
    TcpSerialPort& operator=(const TcpSerialPort&) = delete;

    // Resolves the bridge's name (tcp://HOST:PORT) and connects, waiting at most
    // kConnectTimeout.
    std::optional<PortError> open(const std::string& device) override;
    // Connects again to the addresses open() found, without waiting: a connection under
    // way is looked at again in the next call.
    bool reopen() override;
    std::vector<std::uint8_t> read() override;
    void write(std::span<const std::uint8_t> bytes) override;

    const std::string& device() const { return device_; }
    // The connected socket, or -1.
    int descriptor() const { return connected_ ? fd_ : -1; }

private:
    enum class Progress { Connected, Pending, Failed };
    struct Address {
        sockaddr_storage storage{};
        socklen_t length = 0;
    };

    // Starts connecting to the next address when no connection is under way, then waits up
    // to `wait` for the one under way.
    Progress connectStep(std::chrono::milliseconds wait);
    Progress established();
    PortError connectError() const;
    void fail(const PortError& error);
    void closeSocket();

    std::string device_;
    std::vector<Address> addresses_;
    std::size_t nextAddress_ = 0;
    int fd_ = -1;
    bool connected_ = false;
    std::chrono::steady_clock::time_point connectStarted_;
    int lastError_ = 0;
};

} // namespace sub
