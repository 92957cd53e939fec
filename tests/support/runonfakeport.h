// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A run as the console makes it, on a fake port and a fake clock, commands sent without their
// pause: the test says when a tick is due, as the front's timer would.
#include "fakeclock.h"
#include "fakeport.h"

#include "dive/run.h"

#include <chrono>
#include <memory>

struct RunOnFakePort {
    // The ticks of `how`, 100 ms apart.
    void ticks(std::chrono::milliseconds how = std::chrono::milliseconds(100))
    {
        for (auto t = std::chrono::milliseconds(0); t < how; t += std::chrono::milliseconds(100)) {
            clock.advance(std::chrono::milliseconds(100));
            run.tickDue();
        }
    }

    FakeClock clock;
    std::unique_ptr<FakePort> owned = std::make_unique<FakePort>();
    FakePort& port = *owned;
    sub::Run run{std::move(owned), clock, [](std::chrono::milliseconds) {}};
};
