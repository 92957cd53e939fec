// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/alarm.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

namespace sub {

// The alarm's sounds as the desktop plays its event sounds: libcanberra, with the sounds of
// the freedesktop theme (or of the theme the desktop names), through the sound server. The
// calls only queue: a thread of the player's own talks to the server, which can take its time
// or hang without holding up the tick. A machine with no sound at all is said once on stderr,
// and the player goes on silently, trying again at each sound.
class CanberraPlayer final : public AlarmPlayer {
public:
    // What waits beyond this while the server does not answer is dropped, the oldest first.
    static constexpr std::size_t kMostWaiting = 8;
    // How long the end waits for the server; one that still does not answer is left behind.
    static constexpr std::chrono::milliseconds kCloseWait{1000};

    CanberraPlayer();
    ~CanberraPlayer() override;
    CanberraPlayer(const CanberraPlayer&) = delete;
    CanberraPlayer& operator=(const CanberraPlayer&) = delete;

    void play(AlarmSound sound) override;
    void silence() override;

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> shared);
    void post(int request);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace sub
