// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/posixserialport.h"

#include "serial/linestate.h"
#include "serial/porterror.h"
#include "serial/wholewrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sub {
namespace {

std::string systemText(int error) { return std::strerror(error); }

// Where QSerialPort keeps its lock files, so that the two kinds of program exclude each
// other: the first writable of these, LCK.. and the device's name below /dev. The name is
// the device's own, links resolved, so that a link and its device share one lock.
QString lockFilePath(const std::string& device)
{
    char* real = ::realpath(device.c_str(), nullptr);
    QString name = QString::fromLocal8Bit(real ? real : device.c_str());
    std::free(real);
    if (name.startsWith("/dev/")) name.remove(0, 5);
    name.replace('/', '_');
    for (const QString& dir : {QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
                               QStringLiteral("/var/spool/uucp"), QDir::tempPath()}) {
        const QFileInfo info(dir);
        if (info.isDir() && info.isWritable()) return dir + "/LCK.." + name;
    }
    return {};
}

// The name of the program a process runs, as QLockFile writes it into its lock files. Another
// user's program is only theirs to follow to its file, but its command name (cut at 15
// characters) is anyone's to read; empty when neither can be told.
QString programOf(qint64 pid)
{
    QString name = QFileInfo(QFile::symLinkTarget(QString("/proc/%1/exe").arg(pid))).fileName();
    if (name.endsWith(" (deleted)")) name.chop(10); // a program replaced since it started
    if (!name.isEmpty()) return name;
    QFile comm(QString("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return {};
    return QString::fromLocal8Bit(comm.read(64)).trimmed();
}

// Whether a process of that number runs. One that was killed and not yet waited for by its
// parent (a zombie, state Z in /proc/PID/stat) runs no more: it holds nothing.
bool running(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    const int fd = ::open(QString("/proc/%1/stat").arg(pid).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true; // it lives, for all that can be told
    char stat[512];
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) return true;
    // "PID (COMMAND) STATE ...", where the command may hold any character, a ')' too.
    const std::string_view line(stat, static_cast<std::size_t>(n));
    const auto commandEnd = line.rfind(')');
    if (commandEnd == std::string_view::npos || commandEnd + 2 >= line.size()) return true;
    const char state = line[commandEnd + 2];
    return state != 'Z' && state != 'X';
}

// A lock file's first two lines: the process, and the program where it says so. Only a plain
// file is read, never what a link in its place names (the lock directory is open to every
// user, who may plant a link to anywhere, or a FIFO that would hold up any reader).
struct LockContent {
    qint64 pid = 0;
    QString program;
};
std::optional<LockContent> readLock(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    char text[4096];
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    const QList<QByteArray> lines = QByteArray(text, static_cast<qsizetype>(n)).split('\n');
    bool isNumber = false;
    const qint64 pid = QString::fromLatin1(lines.value(0).left(64)).trimmed().toLongLong(&isNumber);
    if (!isNumber || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    QString program = QString::fromLocal8Bit(lines.value(1)).trimmed();
    if (program.endsWith(" (deleted)")) program.chop(10);
    return LockContent{pid, program};
}

// The program that holds a lock file: the process it names, while that lives. QSerialPort
// writes the number on the first line and the program's name on the second, UUCP-style
// locks only the number, padded with spaces. Anything else (empty, garbage, a link, a FIFO,
// a directory), or a file naming a program long gone, its number now taken by another
// program or a zombie, is held by nobody.
std::optional<std::string> lockHolder(const QString& path)
{
    const std::optional<LockContent> lock = readLock(path);
    if (!lock || !running(static_cast<pid_t>(lock->pid))) return std::nullopt;
    const QString runs = programOf(lock->pid);
    // A command name is the program's cut short.
    constexpr qsizetype kCommandLength = 15;
    if (!lock->program.isEmpty() && !runs.isEmpty() && lock->program != runs &&
        !(runs.size() == kCommandLength && lock->program.startsWith(runs)))
        return std::nullopt;
    return QString("锁文件 %1 属于进程 %2%3").arg(path).arg(lock->pid).arg(runs.isEmpty() ? "" : " (" + runs + ")").toStdString();
}

// Takes a lock that nobody holds out of the way, whatever it is: the name itself goes, never
// what a link names. False when it cannot go: another user's, in a lock directory whose
// sticky bit keeps it theirs.
bool removeStaleLock(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) == 0 || errno == ENOENT) return true;
    return errno == EISDIR && (::rmdir(name.constData()) == 0 || errno == ENOENT);
}

// A file, a FIFO, a directory or a socket, which open() would take but which carry no line.
bool plainlyNotADevice(const std::string& device)
{
    struct stat st{};
    return ::stat(device.c_str(), &st) == 0 && !S_ISCHR(st.st_mode);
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
    if (plainlyNotADevice(device_)) return portError(PortErrorKind::NotSerial, systemText(ENOTTY), device_);
    // A device that is not there is not found, whatever lock another program holds on its name.
    if (::access(device_.c_str(), F_OK) != 0) return portError(PortErrorKind::DeviceNotFound, systemText(ENOENT), device_);
    QString lockPath = lockFilePath(device_);
    // A lock nobody holds is taken over, whatever it is and however old; one that is held is
    // respected, also where QLockFile alone would take it.
    if (struct stat st{}; !lockPath.isEmpty() && ::lstat(QFile::encodeName(lockPath).constData(), &st) == 0) {
        if (const auto holder = lockHolder(lockPath)) return portError(PortErrorKind::Permission, *holder, device_);
        // One that cannot be taken away locks nobody out: it would block the port for good,
        // and the device is opened exclusively all the same (TIOCEXCL below).
        if (!removeStaleLock(lockPath)) lockPath.clear();
    }
    if (!lockPath.isEmpty()) {
        lock_ = std::make_unique<QLockFile>(lockPath);
        lock_->setStaleLockTime(0); // a lock is stale only when its program is gone
        if (!lock_->tryLock()) {
            lock_.reset();
            if (::access(device_.c_str(), F_OK) != 0) return portError(PortErrorKind::DeviceNotFound, systemText(ENOENT), device_);
            return portError(PortErrorKind::Permission, lockHolder(lockPath).value_or(systemText(EBUSY)), device_);
        }
    }
    fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        lock_.reset();
        const PortErrorKind kind = error == ENOENT || error == ENODEV || error == ENXIO ? PortErrorKind::DeviceNotFound
                                   : error == EACCES || error == EPERM || error == EBUSY ? PortErrorKind::Permission
                                                                                         : PortErrorKind::Open;
        PortError report = portError(kind, systemText(error), device_);
        if (error == EACCES || error == EPERM) report.text += deviceGroupHint(device_);
        return report;
    }
    if (!::isatty(fd_)) {
        close();
        return portError(PortErrorKind::NotSerial, systemText(ENOTTY), device_);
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
    if (const int error = writeWhole(fd_, bytes, false))
        fail(portError(lineHungUp(fd_) ? PortErrorKind::Resource : PortErrorKind::Write, systemText(error), device_));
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
