// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/alarm.h"

#include "fakeclock.h"

#include <chrono>
#include <string>

// What the alarm asked to be played, each with the run's time in tenths of a second since
// `from`: "warn@2.1 silence@5.1 back@5.1".
struct FakePlayer final : sub::AlarmPlayer {
    explicit FakePlayer(const FakeClock& clock) : clock_(clock), from(clock.time) {}
    void play(sub::AlarmSound sound) override { say(sound == sub::AlarmSound::Warning ? "warn" : "back"); }
    void silence() override { say("silence"); }

    const FakeClock& clock_;
    sub::TimePoint from;
    std::string heard;

private:
    void say(const char* what)
    {
        const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.time - from).count() / 100;
        heard += (heard.empty() ? "" : " ") + std::string(what) + "@" + std::to_string(tenths / 10) + "." +
                 std::to_string(tenths % 10);
    }
};
