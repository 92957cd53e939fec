// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/tcpport.h"

#include "serial/networkaddress.h"
#include "serial/porterror.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sub {
namespace {

using Clock = std::chrono::steady_clock;

void setOption(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }

} // namespace

TcpSerialPort::~TcpSerialPort() { closeSocket(); }

std::optional<PortError> TcpSerialPort::open(const std::string& device)
{
    closeSocket();
    device_ = device;
    std::string problem;
    const std::optional<NetworkAddress> bridge = parseNetworkDevice(device_, problem);
    if (!bridge) return portError(PortErrorKind::DeviceNotFound, problem, device_);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(bridge->host.c_str(), std::to_string(bridge->port).c_str(), &hints, &found)) {
        const std::string text = error == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(error);
        return portError(PortErrorKind::DeviceNotFound, text, device_);
    }
    // Kept for reconnecting: a name is looked up only here, where waiting is allowed.
    addresses_.clear();
    for (const addrinfo* a = found; a; a = a->ai_next) {
        Address address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        addresses_.push_back(address);
    }
    ::freeaddrinfo(found);
    nextAddress_ = 0;

    const auto deadline = Clock::now() + kConnectTimeout;
    for (std::size_t tried = 0; tried < addresses_.size(); ++tried) {
        Progress progress = Progress::Pending;
        while (progress == Progress::Pending) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                closeSocket();
                lastError_ = ETIMEDOUT;
                return connectError();
            }
            progress = connectStep(left);
        }
        if (progress == Progress::Connected) return std::nullopt;
    }
    return connectError();
}

bool TcpSerialPort::reopen()
{
    if (connected_ || addresses_.empty()) return connected_;
    return connectStep(std::chrono::milliseconds(0)) == Progress::Connected;
}

TcpSerialPort::Progress TcpSerialPort::connectStep(std::chrono::milliseconds wait)
{
    if (fd_ < 0) {
        const Address& address = addresses_[nextAddress_++ % addresses_.size()];
        fd_ = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            lastError_ = errno;
            return Progress::Failed;
        }
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) return established();
        if (errno != EINPROGRESS) {
            lastError_ = errno;
            closeSocket();
            return Progress::Failed;
        }
        connectStarted_ = Clock::now();
    }
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
        if (Clock::now() - connectStarted_ < kConnectTimeout) return Progress::Pending;
        lastError_ = ETIMEDOUT;
        closeSocket();
        return Progress::Failed;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
        lastError_ = error;
        closeSocket();
        return Progress::Failed;
    }
    return established();
}

TcpSerialPort::Progress TcpSerialPort::established()
{
    // A command frame is a few bytes and must not wait for more to join it.
    setOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(fd_, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd_, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
    setOption(fd_, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
    setOption(fd_, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    setOption(fd_, IPPROTO_TCP, TCP_USER_TIMEOUT, kDeadPeerSeconds * 1000);
    connected_ = true;
    return Progress::Connected;
}

PortError TcpSerialPort::connectError() const
{
    return portError(lastError_ == ETIMEDOUT ? PortErrorKind::Timeout : PortErrorKind::DeviceNotFound,
                     lastError_ == ETIMEDOUT ? "no connection within " + std::to_string(kConnectTimeout.count() / 1000) + " s"
                                             : std::string(std::strerror(lastError_)),
                     device_);
}

std::vector<std::uint8_t> TcpSerialPort::read()
{
    if (!connected_) return {};
    std::uint8_t buffer[kReadLimit];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) return {buffer, buffer + n};
    if (n == 0) {
        fail(portError(PortErrorKind::Resource, "the bridge closed the connection", device_));
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        fail(portError(PortErrorKind::Resource, std::strerror(errno), device_));
    }
    return {};
}

void TcpSerialPort::write(std::span<const std::uint8_t> bytes)
{
    if (!connected_) return;
    // As on a device: the frame handed over whole, waiting a little for room if need be.
    const auto deadline = Clock::now() + std::chrono::milliseconds(200);
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        const int error = n < 0 ? errno : EAGAIN;
        if (error == EINTR) continue;
        if ((error == EAGAIN || error == EWOULDBLOCK) && Clock::now() < deadline) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 20);
            continue;
        }
        const bool gone = error == EPIPE || error == ECONNRESET || error == ETIMEDOUT;
        fail(portError(gone ? PortErrorKind::Resource : PortErrorKind::Write, std::strerror(error), device_));
        return;
    }
}

void TcpSerialPort::fail(const PortError& error)
{
    if (!connected_) return;
    closeSocket();
    if (onFailure) onFailure(error);
}

void TcpSerialPort::closeSocket()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    connected_ = false;
}

} // namespace sub
