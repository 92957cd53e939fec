// SPDX-License-Identifier: GPL-3.0-or-later
#include "pseudoterminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

// Opens a raw terminal pair, moves bytes through its master end under a time limit, and looks up a
// device's lock file. Both descriptors belong to the object, and -1 marks a closed one. After
// hangUp() the master is gone, so write() and read() are of use only before it.
Pty::Pty()
{
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    // A console started by the test must not inherit the master: the line would never hang up.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    device_ = name;
}

Pty::~Pty()
{
    hangUp();
    if (slave_ >= 0) ::close(slave_);
}

void Pty::hangUp()
{
    // The destructor calls this again after a test has hung up; the check and the reset to -1 keep
    // the descriptor from being closed twice.
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

std::size_t Pty::takeFromConsolesEnd()
{
    std::size_t taken = 0;
    std::uint8_t buf[256];
    pollfd p{slave_, POLLIN, 0};
    // A zero timeout makes poll only ask, so the loop ends when nothing waits instead of blocking
    // in read.
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        const ssize_t n = ::read(slave_, buf, sizeof buf);
        if (n <= 0) break;
        taken += static_cast<std::size_t>(n);
    }
    return taken;
}

void Pty::write(const std::vector<std::uint8_t>& bytes)
{
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("short write to the pseudo-terminal");
}

std::vector<std::uint8_t> Pty::read(std::size_t count, std::chrono::milliseconds timeout)
{
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
        // Worked out afresh on each pass, so the timeout bounds the whole call and not each chunk.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        std::uint8_t buf[256];
        // Capped at what is still missing: a count of 300 reads at most 256 bytes, then 44, and
        // leaves later bytes for the next call.
        const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

std::string lockFileOf(const std::string& device)
{
    // Only the length of "/dev/" is cut, so the path must begin with it: "/dev/pts/3" becomes
    // "pts/3", then "pts_3", and "LCK..pts_3" is looked for in each directory.
    std::string name = device.substr(std::string("/dev/").size());
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char* dir : {"/var/lock/", "/run/lock/", "/tmp/"}) {
        const std::string path = dir + ("LCK.." + name);
        if (::access(path.c_str(), F_OK) == 0) return path;
    }
    return {};
}
