// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/passwordfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sub {

std::optional<std::string> readPasswordFile(const std::filesystem::path& file, std::string& error)
{
    guardPassword();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = "cannot read the password file " + file.string() + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    const auto refuse = [&](std::string why) {
        ::close(fd);
        error = std::move(why);
        return std::nullopt;
    };
    // A pipe too (/dev/fd/N, <(pass show broker)): ./run hands the password over through one.
    const bool pipe = S_ISFIFO(st.st_mode);
    if (!S_ISREG(st.st_mode) && !pipe) return refuse("the password file " + file.string() + " is neither a file nor a pipe");
    if (st.st_uid != ::getuid())
        return refuse("the password file " + file.string() + " belongs to another user (uid " +
                      std::to_string(st.st_uid) + "): it must be your own");
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return refuse("the password file " + file.string() + " is open to others (mode " + mode +
                      "): make it readable by its owner only (chmod 600)");
    }
    // Read straight into one buffer that is overwritten after, not through a stream's own.
    char buffer[4096];
    std::size_t length = 0;
    // A pipe is read until its first line has come, which may take its writer a moment.
    if (pipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    while (length < sizeof buffer && std::memchr(buffer, '\n', length) == nullptr) {
        const ssize_t n = ::read(fd, buffer + length, sizeof buffer - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            explicit_bzero(buffer, sizeof buffer);
            return refuse("cannot read the password file " + file.string() + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::size_t line = 0;
    while (line < length && buffer[line] != '\n') ++line;
    if (line > 0 && buffer[line - 1] == '\r') --line;
    std::optional<std::string> password(std::in_place, buffer, line);
    explicit_bzero(buffer, sizeof buffer);
    return password;
}

std::optional<std::string> takeEnvironmentPassword(const char* name)
{
    char* value = std::getenv(name);
    if (!value) return std::nullopt;
    guardPassword();
    std::optional<std::string> password(std::in_place, value);
    // Only after the copy above: `value` points into the environment itself.
    explicit_bzero(value, std::strlen(value));
    ::unsetenv(name);
    return password;
}

void guardPassword()
{
    ::prctl(PR_SET_DUMPABLE, 0);
}

void wipe(std::string& secret)
{
    secret.resize(secret.capacity()); // the bytes past the end too, which a shorter value left
    // A resize within the capacity does not reallocate, so this hits the old bytes; unlike memset,
    // it is not optimized away.
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace sub
