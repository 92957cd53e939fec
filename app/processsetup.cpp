// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/processsetup.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sub {

void prepareProcess()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number, which is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) ::close(opened);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

void prepareRuntimeDirectory()
{
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set) return;
    const uid_t user = ::getuid();
    // $TMPDIR, or /tmp where that names no directory (a session's own, cleaned up since).
    std::error_code noTemporaryDirectory;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(noTemporaryDirectory);
    if (noTemporaryDirectory) temporary = "/tmp";
    const std::string dir = (temporary / ("subconsole-runtime-" + std::to_string(user))).string();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return; // Qt's own fallback then, with its warning
    // Reused only when it is really ours: a directory, not a link, of this user, private.
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user) return;
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}

bool displayAvailable()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* set = std::getenv(name); set && *set) return true;
    std::fputs("subconsole: no display (DISPLAY and WAYLAND_DISPLAY are not set): the console is a "
               "desktop program and needs a graphical session (--headless runs it without a window)\n",
               stderr);
    return false;
}

} // namespace sub
