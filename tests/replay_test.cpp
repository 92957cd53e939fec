// SPDX-License-Identifier: GPL-3.0-or-later
// A recorded run played back into a session: at any speed up to a hundred times, what the
// session shows and what a recording of the replay keeps are what the run itself showed and
// kept. Every clock is a fake one the test moves.
#include "dive/replay.h"
#include "recording/recorder.h"

#include "fakeclock.h"
#include "fakeport.h"
#include "telemetryfakes.h"
#include "textlines.h"
#include "vehicle.h"

#include "session/session.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A CSV row without its wall-clock time (a replay's is the time it was replayed).
std::string withoutWallTime(const std::string& row)
{
    const auto first = row.find(','), second = row.find(',', first + 1);
    return row.substr(0, first) + row.substr(second);
}

// A session, what it shows, and a recording of it into `dir`, on one fake clock.
struct RecordedSession {
    explicit RecordedSession(const fs::path& dir)
    {
        std::string error;
        recorder = sub::Recorder::start(dir, clock.wall, error);
        session.begin(clock.now(), clock.wallNow());
        session.addSink(sink);
        session.addSink(*recorder);
        session.addLogListener(log);
    }

    FakePort port;
    FakeClock clock;
    sub::Session session{port, clock, [](std::chrono::milliseconds) {}};
    RecordingSink sink;
    RecordingLog log;
    std::unique_ptr<sub::Recorder> recorder;
};

class Replay : public testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("subconsole-replay-test-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        // A dive of a minute and a half: down to 12.5 m, a silence of 3 s on the way, up to 5 m.
        RecordedSession run(dir / "run");
        subsim::Vehicle vehicle;
        vehicle.setTargetDepthValue(250);
        for (int tick = 0; tick < 900; ++tick) {
            if (tick == 600) vehicle.setTargetDepthValue(100);
            vehicle.step(0.1);
            const bool silent = tick >= 300 && tick < 330;
            run.session.tick(silent ? Bytes{} : vehicle.frame(), run.clock.advance(100ms));
        }
        shown = run.sink.fields;
        readings = run.sink.readings;
        raw = run.recorder->files().raw;
        csv = run.recorder->files().csv;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir, raw, csv;
    sub::PerField<std::string> shown;
    std::vector<sub::Reading> readings;
};

TEST_F(Replay, ShowsAndRecordsWhatTheRunDidAtAnySpeed)
{
    for (const double speed : {1.0, 10.0, 100.0}) {
        RecordedSession replay(dir / ("replay-" + std::to_string(int(speed))));
        std::string error;
        sub::DirectCaptureFeed feed(sub::CaptureReader::open(raw.string(), error));
        // The recorded time 0 is when the recording of the replay started, as in the run.
        sub::Replay player(replay.session, feed, speed, replay.clock.time);
        FakeClock stepping;
        int steps = 0;
        while (player.step(stepping.advance(20ms))) ++steps;
        EXPECT_EQ(player.error(), "");
        // The run took 90 s: stepped every 20 ms, as long as that at the speed asked.
        EXPECT_NEAR(steps * 20 * speed / 1000, 90, speed * 0.04 + 0.2) << speed;
        replay.recorder.reset();

        EXPECT_EQ(replay.sink.fields.values, shown.values) << speed;
        std::vector<sub::Reading> replayed = replay.sink.readings;
        ASSERT_EQ(replayed.size(), readings.size()) << speed;
        for (std::size_t i = 0; i < readings.size(); ++i) {
            EXPECT_EQ(replayed[i].field, readings[i].field);
            EXPECT_EQ(replayed[i].value, readings[i].value);
        }
        const auto original = linesOf(csv), again = linesOf(fs::path(dir / ("replay-" + std::to_string(int(speed)))) / csv.filename());
        ASSERT_GT(original.size(), 850u); // a row for each tick that brought readings
        ASSERT_EQ(again.size(), original.size()) << speed;
        for (std::size_t i = 0; i < original.size(); ++i)
            EXPECT_EQ(withoutWallTime(again[i]), withoutWallTime(original[i])) << speed << " row " << i;
        // At its end, at the last tick's time, every value is greyed (a field the vehicle never
        // sent stays empty, not stale).
        const sub::TimePoint end = replay.clock.time + player.played() + sub::Replay::kTick;
        for (const sub::Field f : sub::allFields())
            EXPECT_EQ(replay.session.stale(f, end), !shown[f].empty()) << speed << " field " << sub::indexOf(f);
    }
}

TEST_F(Replay, SendsNothingAndSaysSoInTheLog)
{
    RecordedSession replay(dir / "replay");
    replay.session.refuseCommands();
    replay.session.startSelfTest();
    replay.session.beginTargetDepth();
    EXPECT_EQ(replay.session.submitTargetDepth("12"), sub::CommandOutcome::NotSent);
    EXPECT_TRUE(replay.port.writes.empty());
    EXPECT_EQ(replay.log.text, "回放中，命令未发送    设定目标深度:12米回放中，命令未发送");
}

TEST_F(Replay, ADamagedLineEndsItThereAndSaysWhich)
{
    auto lines = linesOf(raw);
    lines[40] = "12x B38F80";
    std::ofstream out(dir / "damaged.raw");
    for (const std::string& line : lines) out << line << "\n";
    out.close();
    RecordedSession replay(dir / "replay");
    std::string error;
    sub::DirectCaptureFeed feed(sub::CaptureReader::open((dir / "damaged.raw").string(), error));
    sub::Replay player(replay.session, feed, 100, replay.clock.time);
    FakeClock stepping;
    while (player.step(stepping.advance(20ms))) {
    }
    EXPECT_NE(player.error().find("line 41"), std::string::npos) << player.error();
    EXPECT_LT(player.played(), 5s);
    EXPECT_TRUE(replay.session.stale(sub::Field::CurrentDepth, replay.clock.time + player.played() + sub::Replay::kTick));
}

// A log played with the capture, from memory: its entries at their times, each before the tick
// it came in.
struct LogInMemory {
    std::vector<sub::RecordedLogEntry> entries;
    std::size_t next = 0;
    struct Feed final : sub::LogFeed {
        explicit Feed(LogInMemory& log) : log_(log) {}
        Next next(sub::RecordedLogEntry& entry) override
        {
            if (log_.next == log_.entries.size()) return Next::End;
            entry = log_.entries[log_.next++];
            return Next::Read;
        }
        std::string error() const override { return {}; }
        LogInMemory& log_;
    };
};

// A log of a hundred thousand entries at one time (a log written by a tool gone wrong) is shown
// whole, in order, at most a thousand entries a step, so that the window answers between
// steps; the tick they came in waits for them; an entry too long to show is said in its place.
TEST_F(Replay, ABurstOfLogEntriesIsShownABoundedNumberAStepAndTheirTickWaits)
{
    RecordedSession replay(dir / "replay");
    std::string error;
    sub::DirectCaptureFeed feed(sub::CaptureReader::open(raw.string(), error));
    LogInMemory log;
    for (int i = 0; i < 100000; ++i) log.entries.push_back({1000ms, "记录 " + std::to_string(i), false, 0, std::size_t(i + 1)});
    log.entries.push_back({1000ms, {}, false, 3u << 20, 100001});
    log.entries.push_back({1200ms, "之后", false, 0, 100002});
    LogInMemory::Feed logFeed(log);
    sub::Replay player(replay.session, feed, std::numeric_limits<double>::infinity(), replay.clock.time);
    player.playLog(logFeed);
    FakeClock stepping;
    std::size_t shownBefore = 0;
    int steps = 0;
    while (player.step(stepping.advance(20ms))) {
        const std::size_t shown = replay.log.entries.size() - shownBefore;
        EXPECT_LE(shown, std::size_t(sub::Replay::kMostEntriesAStep));
        shownBefore = replay.log.entries.size();
        // Until every entry of 1.0 s is shown, no tick after 0.9 s has come.
        if (shownBefore < 100001) {
            EXPECT_LE(replay.sink.times.back() - replay.clock.time, 900ms);
        }
        ++steps;
    }
    EXPECT_GE(steps, 100);
    ASSERT_EQ(replay.log.entries.size(), 100002u);
    for (int i : {0, 1, 99999}) EXPECT_EQ(replay.log.entries[std::size_t(i)].text, "记录 " + std::to_string(i));
    EXPECT_EQ(replay.log.entries[100000].text, "回放：日志第 100001 行的记录长 3145728 字节，超过 1 MiB，没有回放");
    EXPECT_EQ(replay.log.entries[100000].at.sinceStart, 1000ms);
    EXPECT_EQ(replay.log.entries[100001].text, "之后");
    // Every tick of the run came, after its entries.
    EXPECT_EQ(replay.sink.times.size(), 901u);
}

} // namespace
