// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/linestate.h"

#include <poll.h>
#include <sys/stat.h>

namespace sub {

// Polls without waiting for the hang-up flags, which poll reports unrequested, then checks for a
// removed node; a failing call counts as hung up.
bool lineHungUp(std::intptr_t descriptor)
{
    pollfd p{static_cast<int>(descriptor), 0, 0};
    if (::poll(&p, 1, 0) < 0) return true;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    struct stat st{};
    return ::fstat(static_cast<int>(descriptor), &st) != 0 || st.st_nlink == 0;
}

} // namespace sub
