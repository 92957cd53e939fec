// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

namespace sub {

// The end of a writer's thread (a recording's, the standard streams'): it is told to write what
// is queued and finish, and waited for at most `wait`. A thread still stuck in the kernel then
// (a frozen disk, a held terminal) is left to finish on its own, its shared state alive for as
// long as it holds it, so that the caller's end is never held up by it. `Shared` has the
// writer's mutex, its `wake` and `finished` conditions and its `closing` and `done` flags.
template <typename Shared>
void endWriter(std::thread& thread, Shared& shared, std::chrono::milliseconds wait)
{
    std::unique_lock lock(shared.mutex);
    shared.closing = true;
    shared.wake.notify_one();
    const bool finished = shared.finished.wait_for(lock, wait, [&shared] { return shared.done; });
    lock.unlock();
    if (finished) thread.join();
    else thread.detach();
}

} // namespace sub
