// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/posixserialport.h"

#include "serial/linestate.h"
#include "serial/porterror.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace sub {
namespace {

std::string systemText(int error) { return std::strerror(error); }

// Where QSerialPort keeps its lock files, so that the two kinds of program exclude each
// other: the first writable of these, LCK.. and the device's name below /dev.
QString lockFilePath(const std::string& device)
{
    QString name = QString::fromStdString(device);
    if (name.startsWith("/dev/")) name.remove(0, 5);
    name.replace('/', '_');
    for (const QString& dir : {QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
                               QStringLiteral("/var/spool/uucp"), QDir::tempPath()}) {
        const QFileInfo info(dir);
        if (info.isDir() && info.isWritable()) return dir + "/LCK.." + name;
    }
    return {};
}

bool configure(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0; // reads never wait
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, B9600);
    ::cfsetospeed(&t, B9600);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

PosixSerialPort::PosixSerialPort() = default;

PosixSerialPort::~PosixSerialPort() { close(); }

std::optional<PortError> PosixSerialPort::open(const std::string& device)
{
    device_ = device;
    const QString lockPath = lockFilePath(device_);
    if (!lockPath.isEmpty()) {
        lock_ = std::make_unique<QLockFile>(lockPath);
        lock_->setStaleLockTime(0); // a lock is stale only when its program is gone
        if (!lock_->tryLock()) {
            lock_.reset();
            if (::access(device_.c_str(), F_OK) != 0) return portError(PortErrorKind::DeviceNotFound, systemText(ENOENT), device_);
            return portError(PortErrorKind::Permission, systemText(EBUSY), device_);
        }
    }
    fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        lock_.reset();
        const PortErrorKind kind = error == ENOENT || error == ENODEV || error == ENXIO ? PortErrorKind::DeviceNotFound
                                   : error == EACCES || error == EPERM || error == EBUSY ? PortErrorKind::Permission
                                                                                         : PortErrorKind::Open;
        return portError(kind, systemText(error), device_);
    }
    if (::ioctl(fd_, TIOCEXCL) != 0 || !configure(fd_)) {
        const int error = errno;
        close();
        return portError(error == EBUSY ? PortErrorKind::Permission : PortErrorKind::Open, systemText(error), device_);
    }
    // Pseudo-terminals and some adapters have no modem lines: that is no failure.
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ::ioctl(fd_, TIOCMBIS, &dtr);
    ::ioctl(fd_, TIOCMBIC, &rts);
    failed_ = false;
    return std::nullopt;
}

std::vector<std::uint8_t> PosixSerialPort::read()
{
    if (failed_ || fd_ < 0) return {};
    std::uint8_t buffer[kReadLimit];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) return {buffer, buffer + n};
    const int error = n < 0 ? errno : 0;
    // Nothing there (EAGAIN, or 0 with VMIN 0) is the ordinary quiet line; whether it has
    // hung up is told by the line's own state, not by the read's result.
    if (error == EIO || lineHungUp(fd_))
        fail(portError(PortErrorKind::Resource, systemText(error ? error : EIO), device_));
    return {};
}

void PosixSerialPort::write(std::span<const std::uint8_t> bytes)
{
    if (failed_ || fd_ < 0) return;
    // One frame, handed over whole; should the driver's buffer be full, wait for room a
    // little rather than drop part of a command.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        const int error = n < 0 ? errno : EAGAIN;
        if (error == EINTR) continue;
        if (error == EAGAIN && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 20);
            continue;
        }
        fail(portError(lineHungUp(fd_) ? PortErrorKind::Resource : PortErrorKind::Write,
                       systemText(error), device_));
        return;
    }
}

void PosixSerialPort::fail(const PortError& error)
{
    if (failed_) return;
    failed_ = true;
    close();
    if (onFailure) onFailure(error);
}

void PosixSerialPort::close()
{
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }
    lock_.reset(); // QLockFile removes the file
}

} // namespace sub
