// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/tcpport.h"

#include "serial/networkaddress.h"
#include "serial/porterror.h"
#include "serial/wholewrite.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sub {
namespace {

// Carries a serial line over TCP by racing connection attempts and keeping the first that
// succeeds. open() resolves the name and waits in connectStep; reopen() runs the same step with a
// deadline of now, so what is left in attempts_ carries over from call to call. The winner lands
// in fd_ and established() sets connected_, which read() and write() check first. Their errors go
// through fail(), which closes the socket but keeps addresses_, so reopen() needs no new lookup.
void setOption(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }

} // namespace

TcpSerialPort::~TcpSerialPort() { closeSocket(); }

std::vector<TcpSerialPort::Address> TcpSerialPort::systemResolver(const NetworkAddress& bridge, std::string& problem)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list an address once per type, and the same one would
    // be tried several times.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(bridge.host.c_str(), std::to_string(bridge.port).c_str(), &hints, &found)) {
        problem = error == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(error);
        return {};
    }
    std::vector<Address> addresses;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        Address address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

std::optional<PortError> TcpSerialPort::open(const std::string& device)
{
    // Attempts refer to addresses_ by index, so they must be gone before the list is replaced.
    closeSocket();
    device_ = device;
    std::string problem;
    const std::optional<NetworkAddress> bridge = parseNetworkDevice(device_, problem);
    if (!bridge) return portError(PortErrorKind::DeviceNotFound, problem, device_);

    // Kept for reconnecting: a name is looked up only here, where waiting is allowed.
    addresses_ = resolver_(*bridge, problem);
    if (addresses_.empty()) return portError(PortErrorKind::DeviceNotFound, problem, device_);

    nextAddress_ = 0;
    startsLeft_ = addresses_.size();
    const Progress progress = connectStep(clock_.now() + kConnectTimeout);
    if (progress == Progress::Connected) return std::nullopt;
    // Pending attempts have recorded no error yet; without this, connectError() would report an
    // earlier refusal, or 0, instead of the timeout.
    if (progress == Progress::Pending) lastError_ = ETIMEDOUT;
    closeSocket();
    return connectError();
}

bool TcpSerialPort::reopen()
{
    if (connected_ || addresses_.empty()) return connected_;
    // Each address at most once a call: one that refuses is tried again in the next.
    startsLeft_ = addresses_.size();
    return connectStep(clock_.now()) == Progress::Connected;
}

TcpSerialPort::Progress TcpSerialPort::connectStep(TimePoint until)
{
    for (;;) {
        const auto now = clock_.now();
        dropAttemptsOlderThan(now - kConnectTimeout);
        // With three silent addresses the starts fall at about 0, 250 and 500 ms. When nothing is
        // under way the delay is skipped, so a refusal of the only attempt leads straight to the
        // next address.
        if (startsLeft_ > 0 && (attempts_.empty() || now >= lastStarted_ + kAttemptDelay)) {
            if (startNextAttempt()) return established();
            continue;
        }
        // Only reached with startsLeft_ at 0, since an empty list with starts left would have
        // started one above.
        if (attempts_.empty()) return Progress::Failed;
        // Sleeps until the earliest event that needs action: the caller's deadline, the oldest
        // attempt's expiry or the next start.
        auto wake = std::min(until, attempts_.front().started + kConnectTimeout);
        if (startsLeft_ > 0) wake = std::min(wake, lastStarted_ + kAttemptDelay);
        if (const std::optional<int> connected = pollAttempts(wake)) {
            fd_ = *connected;
            return established();
        }
        // When the last attempt has just failed, the loop goes round even past the deadline, to
        // start another address or return Failed. startsLeft_ bounds this.
        if (!attempts_.empty() && clock_.now() >= until) return Progress::Pending;
    }
}

bool TcpSerialPort::startNextAttempt()
{
    // The next address, in the resolver's order, that is not being tried already.
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < addresses_.size() && !next; ++i) {
        // Wraps round the list: with three addresses and nextAddress_ at 2, the order is 2, 0, 1.
        const std::size_t candidate = (nextAddress_ + i) % addresses_.size();
        if (std::none_of(attempts_.begin(), attempts_.end(), [&](const Attempt& a) { return a.address == candidate; }))
            next = candidate;
    }
    if (!next) {
        // Every address is already under way, as can happen when reopen() refills the count. Left
        // above 0, it would make connectStep spin here instead of polling.
        startsLeft_ = 0;
        return false;
    }
    // Counted before the socket is made, so that failed starts use up the allowance too.
    --startsLeft_;
    nextAddress_ = (*next + 1) % addresses_.size();
    lastStarted_ = clock_.now();
    const Address& address = addresses_[*next];
    const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lastError_ = errno;
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
        fd_ = fd;
        return true;
    }
    if (errno != EINPROGRESS) {
        lastError_ = errno;
        ::close(fd);
        return false;
    }
    attempts_.push_back({fd, *next, lastStarted_});
    return false;
}

std::optional<int> TcpSerialPort::pollAttempts(TimePoint until)
{
    std::vector<pollfd> polled;
    for (const Attempt& a : attempts_) polled.push_back({a.fd, POLLOUT, 0});
    if (clock_.pollUntil(polled, until) <= 0) return std::nullopt;
    std::optional<int> connected;
    std::vector<Attempt> pending;
    for (std::size_t i = 0; i < polled.size(); ++i) {
        // Once one has connected, later ones stay in the list even if ready, so that established()
        // closes them.
        if (!polled[i].revents || connected) {
            pending.push_back(attempts_[i]);
            continue;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // Being ready only means that the attempt has ended; SO_ERROR tells whether it connected.
        if (::getsockopt(polled[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error == 0) {
            connected = polled[i].fd;
        } else {
            lastError_ = error;
            ::close(polled[i].fd);
        }
    }
    attempts_ = std::move(pending);
    return connected;
}

void TcpSerialPort::dropAttemptsOlderThan(TimePoint started)
{
    // Oldest first: they were started in order.
    while (!attempts_.empty() && attempts_.front().started <= started) {
        ::close(attempts_.front().fd);
        attempts_.erase(attempts_.begin());
        lastError_ = ETIMEDOUT;
    }
}

void TcpSerialPort::closeAttempts()
{
    for (const Attempt& a : attempts_) ::close(a.fd);
    attempts_.clear();
}

TcpSerialPort::Progress TcpSerialPort::established()
{
    // The winner must not be in attempts_ here, or its socket would be closed too: pollAttempts
    // leaves it out, and an immediate connection is never added.
    closeAttempts(); // the others are no longer needed
    // A command frame is a few bytes and must not wait for more to join it.
    setOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
    setOption(fd_, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd_, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
    setOption(fd_, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
    setOption(fd_, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    // This option takes milliseconds: 3 + 2 * 3 = 9 s gives 9000.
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
    // The buffer is never empty, so 0 can only mean that the other end has finished sending.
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
    const int error = writeWhole(fd_, bytes, true, clock_);
    if (!error) return;
    const bool gone = error == EPIPE || error == ECONNRESET || error == ETIMEDOUT;
    fail(portError(gone ? PortErrorKind::Resource : PortErrorKind::Write, std::strerror(error), device_));
}

void TcpSerialPort::fail(const PortError& error)
{
    if (!connected_) return;
    // Closed before the callback runs, so onFailure may call reopen() and a nested failure is not
    // reported twice.
    closeSocket();
    if (onFailure) onFailure(error);
}

void TcpSerialPort::closeSocket()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    connected_ = false;
    closeAttempts();
}

} // namespace sub
