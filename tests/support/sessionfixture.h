// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A session as the console runs it, on a fake port and a fake clock, with what it shows
// kept in plain strings: ticks 100 ms apart, commands sent without their pause.
#include "fakeclock.h"
#include "fakeport.h"
#include "telemetryfakes.h"

#include "session/session.h"

#include <chrono>

struct SessionOnFakePort {
    SessionOnFakePort()
    {
        session.begin(clock.now(), clock.wallNow());
        session.addSink(sink);
        session.addLogListener(log);
    }

    // One tick of the timer with the bytes a read returned.
    void tick(const Bytes& bytes = {}) { session.tick(bytes, clock.advance(std::chrono::milliseconds(100))); }
    const sub::StreamDecoder& stream() const { return session.stream(); }
    // The line drops and comes back, with `bytes` the first read of the new connection. The
    // session must keep its run through a lost line (reconnectWhenLost()).
    void reconnectWith(const Bytes& bytes)
    {
        session.lineLost(clock.time);
        for (int away = 0; away < 600 && !log.text.ends_with(sub::Reconnection::kBackText); ++away) tick();
        tick(bytes);
    }

    FakePort port;
    FakeClock clock;
    sub::Session session{port, clock, [](std::chrono::milliseconds) {}};
    RecordingSink sink;
    RecordingLog log;
};
