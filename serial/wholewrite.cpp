// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/wholewrite.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sub {

// Sends the frame in as many pieces as the descriptor takes, cutting the sent part off the front
// of the span each time, so a short write resumes where it stopped. One deadline, set on entry,
// bounds all the waits together.
int writeWhole(int fd, std::span<const std::uint8_t> bytes, bool socket, const DeadlineClock& clock)
{
    const auto deadline = clock.now() + kRoomWait;
    while (!bytes.empty()) {
        const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        // A return of 0 sets no errno, so it is treated as a full buffer and waited out.
        const int error = n < 0 ? errno : EAGAIN;
        if (error == EINTR) continue;
        if ((error == EAGAIN || error == EWOULDBLOCK) && clock.now() < deadline) {
            pollfd p{fd, POLLOUT, 0};
            clock.pollUntil({&p, 1}, deadline);
            continue;
        }
        return error;
    }
    return 0;
}

} // namespace sub
