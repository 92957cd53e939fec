// SPDX-License-Identifier: GPL-3.0-or-later
// What the browser page is told of a run, worked out on the run's ticks on a fake port and a
// fake clock: every value with its time and the console's own stale verdict, the figures of
// the dive, the link's and the run's state, and what reaches the page's server through the feed.
#include "web/liveview.h"

#include "fakeclock.h"
#include "fakeport.h"
#include "scratchdir.h"
#include "telemetryfakes.h"

#include "recording/capturereader.h"
#include "recording/rawcapture.h"
#include "serial/noport.h"
#include "dive/replay.h"
#include "dive/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using sub::Field;
using sub::LiveFeed;
using sub::LiveView;

// The vehicle's records for a depth and a target (hundredths), and motor 1 at `motor` raw.
Bytes frame(sub::Hundredths depth, sub::Hundredths target, std::uint16_t motor = 750)
{
    return kMarker + recordBytes(0x01, sub::RecordKind::Measurement, motor) +
           recordBytes(0x10, sub::RecordKind::Measurement, std::uint16_t(depth / 5 + 10)) +
           recordBytes(0x10, sub::RecordKind::TargetDepth, std::uint16_t(target / 5));
}

void feedBytes(FakePort& port, const Bytes& bytes) { port.pending.insert(port.pending.end(), bytes.begin(), bytes.end()); }

// A live run with the page's view attached, as --serve attaches it.
struct ServedRun {
    ServedRun()
    {
        view = &run.attach(std::make_unique<LiveView>(run.session(), feed));
        feed.setWake([this] { ++wakes; });
        run.reconnectWhenLost();
        EXPECT_FALSE(run.start("/dev/fake"));
    }
    void tick(const Bytes& bytes = {})
    {
        feedBytes(port, bytes);
        clock.advance(100ms);
        run.tickDue();
    }

    FakeClock clock;
    LiveFeed feed;
    std::unique_ptr<FakePort> owned = std::make_unique<FakePort>();
    FakePort& port = *owned;
    sub::Run run{std::move(owned), clock, [](std::chrono::milliseconds) {}};
    LiveView* view = nullptr;
    int wakes = 0;
};

TEST(LiveView, EachValueWithTheTimeOfItsRecordAndTheConsolesOwnStaleVerdictAtEveryTick)
{
    ServedRun r;
    r.tick(kMarker);
    EXPECT_FALSE(r.view->state().fields[Field::CurrentDepth].value); // nothing yet: empty
    for (int i = 0; i < 5; ++i) r.tick(frame(1455 + 5 * i, 1250));
    const sub::LiveField depth = r.view->state().fields[Field::CurrentDepth];
    EXPECT_EQ(depth.value, 1475);
    EXPECT_EQ(depth.at, r.view->state().now.sinceStart);
    EXPECT_EQ(r.view->state().fields[Field::Motor1].value, 0);
    EXPECT_FALSE(r.view->state().fields[Field::Motor2].value); // never sent

    // A silence, then the line lost and back: at every tick the page is told exactly what the
    // console greys, and when the link counts as down.
    std::vector<bool> staleSeen;
    for (int i = 0; i < 30; ++i) {
        if (i == 15) r.port.failOnRead = sub::PortError{9, "Resource error"};
        r.tick(i > 25 ? frame(1500, 1250) : Bytes{});
        const sub::LiveState& s = r.view->state();
        for (const Field f : sub::allFields()) ASSERT_EQ(s.fields[f].stale, r.run.session().stale(f, r.clock.time)) << i;
        ASSERT_EQ(s.linkDown, r.run.session().linkDown(r.clock.time)) << i;
        ASSERT_EQ(s.lineAway, r.run.session().lineAway()) << i;
        staleSeen.push_back(s.fields[Field::CurrentDepth].stale);
    }
    // Stale from the tick more than a second after the last record, and fresh again with the next.
    EXPECT_FALSE(staleSeen[9]);
    EXPECT_TRUE(staleSeen[10]);
    EXPECT_FALSE(staleSeen.back());
    EXPECT_EQ(r.view->state().lastRecord, r.view->state().now.sinceStart);
}

TEST(LiveView, TheVerticalSpeedTheDivesTimeAndItsMaximumDepth)
{
    ServedRun r;
    r.tick(kMarker);
    // Down at 6 m/min (a tenth of a metre a second, 0.05 m every half second), for ten seconds.
    for (int i = 0; i < 100; ++i) r.tick(frame(800 + 5 * (i / 5), 1250));
    const sub::LiveState& s = r.view->state();
    ASSERT_TRUE(s.metresPerMinute);
    EXPECT_NEAR(*s.metresPerMinute, 6.0, 0.3);
    EXPECT_EQ(s.deepest, 895);
    EXPECT_EQ(s.now.sinceStart, 10100ms); // the dive's time is the run's

    // Back up: the maximum stays; the speed turns.
    for (int i = 0; i < 60; ++i) r.tick(frame(895 - 5 * (i / 5), 1250));
    EXPECT_EQ(r.view->state().deepest, 895);
    EXPECT_LT(*r.view->state().metresPerMinute, -5.0);

    // An old depth has no speed, as on the dive display.
    for (int i = 0; i < 11; ++i) r.tick();
    EXPECT_TRUE(r.view->state().fields[Field::CurrentDepth].stale);
    EXPECT_FALSE(r.view->state().metresPerMinute);
}

TEST(LiveView, TheServerIsWokenWhenWhatThePageGreysChangesOnceUntilItTakes)
{
    ServedRun r;
    r.tick(kMarker);
    const int started = r.wakes; // the run's start
    r.feed.take();
    for (int i = 0; i < 20; ++i) r.tick(frame(1000, 1000));
    EXPECT_EQ(r.wakes, started + 1); // the first values: the fields are no longer empty
    r.feed.take();
    for (int i = 0; i < 20; ++i) r.tick(frame(1000 + i * 5, 1000)); // only values change
    EXPECT_EQ(r.wakes, started + 1);
    for (int i = 0; i < 12; ++i) r.tick(); // they go stale
    EXPECT_EQ(r.wakes, started + 2);
    r.tick(frame(1100, 1000)); // and fresh, before the server took the last news: no second wake
    EXPECT_EQ(r.wakes, started + 2);
    const LiveFeed::News news = r.feed.take();
    EXPECT_TRUE(news.urgent);
    ASSERT_TRUE(news.state);
    EXPECT_FALSE(news.state->fields[Field::CurrentDepth].stale);
}

TEST(LiveView, EveryReadingReachesTheFeedInOrderWithItsTimeAndTheLogAsOneLineEntries)
{
    ServedRun r;
    r.tick(kMarker);
    r.feed.take();
    r.tick(frame(1200, 1250, 775));
    r.tick(frame(1205, 1250, 775));
    r.run.session().note("  第一行\n第二行  ");
    const LiveFeed::News news = r.feed.take();
    ASSERT_EQ(news.points.size(), 6u);
    EXPECT_EQ(news.points[0], (sub::LivePoint{Field::CurrentDepth, 200ms, 1200, false}));
    EXPECT_EQ(news.points[1], (sub::LivePoint{Field::TargetDepth, 200ms, 1250, false}));
    EXPECT_EQ(news.points[2], (sub::LivePoint{Field::Motor1, 200ms, 1000, false}));
    EXPECT_EQ(news.points[3].at, 300ms);
    ASSERT_EQ(news.log.size(), 1u);
    EXPECT_EQ(news.log[0].text, "第一行 第二行");
    EXPECT_EQ(news.log[0].at.sinceStart, 300ms);
    EXPECT_EQ(news.lost, 0u);
}

TEST(LiveView, ADamagedReadingIsMarkedWhereItCameAndSaidBesideTheValueTakenForFiveSeconds)
{
    ServedRun r;
    r.tick(kMarker);
    for (int i = 0; i < 3; ++i) r.tick(frame(1200, 1250));
    r.feed.take();
    r.tick(frame(131525, 1250)); // 1315.25 m: no vehicle was ever there
    const auto spikeAt = r.view->state().now.sinceStart;
    r.tick(frame(1205, 1250));
    const sub::LiveField depth = r.view->state().fields[Field::CurrentDepth];
    EXPECT_EQ(depth.value, 1205);
    EXPECT_EQ(depth.suspect, 131525);
    const LiveFeed::News news = r.feed.take();
    const auto marked = std::find_if(news.points.begin(), news.points.end(), [](const sub::LivePoint& p) { return p.suspect; });
    ASSERT_NE(marked, news.points.end());
    EXPECT_EQ(*marked, (sub::LivePoint{Field::CurrentDepth, spikeAt, 131525, true}));
    EXPECT_EQ(std::count_if(news.points.begin(), news.points.end(), [](const sub::LivePoint& p) { return p.suspect; }), 1);

    for (int i = 0; i < 48; ++i) r.tick(frame(1205, 1250));
    EXPECT_EQ(r.view->state().fields[Field::CurrentDepth].suspect, 131525);
    for (int i = 0; i < 3; ++i) r.tick(frame(1205, 1250));
    EXPECT_FALSE(r.view->state().fields[Field::CurrentDepth].suspect);
}

TEST(LiveView, ALineLostForGoodEndsTheRunOnThePageWithItsReason)
{
    FakeClock clock;
    LiveFeed feed;
    auto owned = std::make_unique<FakePort>();
    FakePort& port = *owned;
    sub::Run run(std::move(owned), clock, [](std::chrono::milliseconds) {});
    LiveView& view = run.attach(std::make_unique<LiveView>(run.session(), feed));
    ASSERT_FALSE(run.start("/dev/fake"));
    feedBytes(port, frame(1000, 1000));
    clock.advance(100ms);
    run.tickDue();
    port.failOnRead = sub::PortError{9, "Resource error"};
    clock.advance(100ms);
    run.tickDue();
    const sub::LiveState& s = view.state();
    EXPECT_TRUE(s.lineEnded);
    EXPECT_TRUE(s.fields[Field::CurrentDepth].stale); // at once, not a second later
    ASSERT_TRUE(s.ended);
    EXPECT_FALSE(s.ended->empty());
    EXPECT_FALSE(s.replay);
}

TEST(LiveView, AReplaySaysItIsOneWithTheCapturesNameIsPlayedStraightThroughAndEnds)
{
    ScratchDir dir("liveview-replay");
    const auto capture = dir.path() / "dive-20261222-081428.raw";
    {
        std::ofstream out(capture);
        out << sub::kRawCaptureHeading << "\n" << sub::kRawCaptureStartedComment << "2026-12-22T08:14:28.000+00:00\n";
        for (int ms = 100; ms <= 2000; ms += 100) out << sub::rawCaptureLine(ms, frame(1000 + ms / 20, 1250));
    }
    FakeClock clock;
    LiveFeed feed;
    std::string error;
    auto reader = sub::CaptureReader::open(capture.string(), error);
    ASSERT_TRUE(reader) << error;
    const sub::WallTime started = *reader->started();
    sub::Run run(std::make_unique<sub::NoPort>(), clock);
    run.replay(sub::replayFiles(capture.string(), std::move(reader), false), capture.string(), 1, started);
    LiveView& view = run.attach(std::make_unique<LiveView>(run.session(), feed));
    ASSERT_FALSE(run.start({}));
    // Watched, it plays straight through: the page's clock never goes back.
    EXPECT_FALSE(run.replayIsPlayer());
    EXPECT_TRUE(view.state().replay);
    EXPECT_EQ(view.state().replayName, "dive-20261222-081428.raw");
    for (int step = 0; step < 1000 && !run.replayOver(); ++step) {
        clock.advance(sub::Run::kReplayStep);
        run.tickDue();
    }
    EXPECT_EQ(view.state().fields[Field::CurrentDepth].value, 1100);
    EXPECT_EQ(view.state().now.wall, started + view.state().now.sinceStart); // the recorded clock
    EXPECT_TRUE(view.state().replayEnded);
    EXPECT_FALSE(view.state().lineEnded);
}

TEST(LiveFeed, WhatTheServerHasNotTakenIsBoundedTheOldestGoingFirst)
{
    LiveFeed feed;
    sub::LiveState state;
    const sub::LivePoint one{Field::CurrentDepth, 0ms, 1, false};
    for (std::size_t i = 0; i < LiveFeed::kMostPoints + 10; ++i) {
        sub::LivePoint p = one;
        p.at = std::chrono::milliseconds(i);
        feed.post(state, std::span(&p, 1), false);
    }
    for (std::size_t i = 0; i < LiveFeed::kMostEntries + 3; ++i) feed.postLog({{}, "entry " + std::to_string(i)});
    const LiveFeed::News news = feed.take();
    ASSERT_EQ(news.points.size(), LiveFeed::kMostPoints);
    EXPECT_EQ(news.points.front().at, 10ms);
    ASSERT_EQ(news.log.size(), LiveFeed::kMostEntries);
    EXPECT_EQ(news.log.front().text, "entry 3");
    EXPECT_EQ(news.lost, 13u);
    EXPECT_TRUE(feed.take().points.empty());
}

} // namespace
