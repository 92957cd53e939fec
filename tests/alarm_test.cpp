// SPDX-License-Identifier: GPL-3.0-or-later
// When the alarm sounds, decided from the ticks of a session on a fake port and a fake clock.
#include "session/alarm.h"

#include "fakeplayer.h"
#include "sessionfixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace std::chrono_literals;

// A session the vehicle talks to: its depth and target in hundredths, ten ticks a second.
struct Dive {
    Dive(sub::Alarm::Settings settings) : alarm(run.session, player, settings)
    {
        run.session.addSink(alarm);
        run.session.reconnectWhenLost();
        run.tick(kMarker); // synchronised; nothing heard yet
        player.from = run.clock.time;
    }
    // Each tick brings the depth and the target.
    void live(std::chrono::milliseconds for_, sub::Hundredths depth = 500, sub::Hundredths target = 500)
    {
        for (auto t = 0ms; t < for_; t += 100ms)
            run.tick(kMarker + recordBytes(0x10, sub::RecordKind::Measurement, std::uint16_t(depth / 5 + 10)) +
                     recordBytes(0x10, sub::RecordKind::TargetDepth, std::uint16_t(target / 5)));
    }
    // Ticks that bring nothing.
    void quiet(std::chrono::milliseconds for_)
    {
        for (auto t = 0ms; t < for_; t += 100ms) run.tick();
    }
    // The line hangs up, as the run tells the session before the tick; it stays away.
    void lose()
    {
        run.port.openError = sub::PortError{2, "No such file or directory"};
        ASSERT_TRUE(run.session.lineLost(run.clock.now()));
    }
    void restore() { run.port.openError.reset(); }

    SessionOnFakePort run;
    FakePlayer player{run.clock};
    sub::Alarm alarm;
};

constexpr sub::Alarm::Settings kLink{true, std::nullopt};
constexpr sub::Alarm::Settings kDepth{false, 200}; // more than 2 m below the target
constexpr sub::Alarm::Settings kBoth{true, 200};

TEST(Alarm, SoundsWhenItShould)
{
    const struct {
        const char* name;
        sub::Alarm::Settings settings;
        std::function<void(Dive&)> script;
        const char* heard;
    } cases[] = {
        {"a live link is quiet", kBoth, [](Dive& d) { d.live(20s); }, ""},
        {"a line that never spoke is no link lost", kLink, [](Dive& d) { d.quiet(10s); }, ""},
        {"a lost line warns in its tick", kLink,
         [](Dive& d) {
             d.live(2s);
             d.lose();
             d.quiet(100ms);
         },
         "warn@2.1"},
        {"a silent line warns once every value is stale", kLink,
         [](Dive& d) {
             d.live(2s);
             d.quiet(3s);
         },
         "warn@3.1"},
        {"the warning repeats every 5 s", kLink,
         [](Dive& d) {
             d.live(1s);
             d.quiet(13s);
         },
         "warn@2.1 warn@7.1 warn@12.1"},
        {"back: the warning stops and the back sound plays once", kLink,
         [](Dive& d) {
             d.live(1s);
             d.lose();
             d.quiet(3s);
             d.restore();
             d.quiet(1s); // the port is open again, but nothing has come yet: still down
             d.live(10s);
         },
         "warn@1.1 silence@5.1 back@5.1"},
        {"deeper than the target by more than the margin", kDepth,
         [](Dive& d) {
             d.live(1s, 700, 500); // 2 m below: not more than the margin
             d.live(6s, 705, 500);
             d.live(1s, 700, 500);
         },
         "warn@1.1 warn@6.1 silence@7.1"},
        {"a damaged depth far below the target sounds nothing", kDepth,
         [](Dive& d) {
             d.live(1s);
             d.live(100ms, 6280, 500);
             d.live(2s);
         },
         ""},
        {"a real step below the margin sounds at its second record", kDepth,
         [](Dive& d) {
             d.live(1s);
             d.live(2s, 1000, 500);
         },
         "warn@1.2"},
        {"the depth alarm alone ignores the link", kDepth,
         [](Dive& d) {
             d.live(1s);
             d.quiet(10s);
         },
         ""},
        {"the link alarm alone ignores the depth", kLink, [](Dive& d) { d.live(10s, 3000, 500); }, ""},
        {"muted: silent until the link is back, then lost again", kLink,
         [](Dive& d) {
             d.live(1s);
             d.quiet(2s);
             d.alarm.mute();
             d.quiet(10s);
             d.live(1s);
             d.quiet(2s);
         },
         "warn@2.1 silence@3.0 back@13.1 warn@15.1"},
        {"muted: a new cause sounds again; the depth outlasts the link", kBoth,
         [](Dive& d) {
             d.live(1s, 1000, 500);
             d.alarm.mute();
             d.live(1s, 1000, 500);
             d.quiet(2s);
             d.live(1s, 1000, 500);
         },
         "warn@0.1 silence@1.0 warn@3.1 back@4.1"},
        {"a mute with nothing sounding holds nothing off", kLink,
         [](Dive& d) {
             d.live(1s);
             d.alarm.mute();
             d.quiet(2s);
         },
         "warn@2.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dive dive(c.settings);
        c.script(dive);
        EXPECT_EQ(dive.player.heard, c.heard);
    }
}

// The run ended on a lost line and ticks no more: the front keeps the warning going.
TEST(Alarm, RemindedWithoutTicksItRepeatsAsOfTheTimeGiven)
{
    Dive dive(kLink);
    dive.live(1s);
    dive.run.session.endLine(dive.run.clock.advance(100ms));
    for (int i = 0; i < 60; ++i) dive.alarm.remind(dive.run.clock.advance(100ms));
    EXPECT_EQ(dive.player.heard, "warn@1.1 warn@6.1");
    EXPECT_TRUE(dive.alarm.sounding());
}

} // namespace
