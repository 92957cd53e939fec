// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/pacedsender.h"
#include "serial/serialport.h"
#include "session/clock.h"
#include "session/reconnection.h"
#include "telemetry/field.h"
#include "telemetry/freshness.h"
#include "telemetry/linequality.h"
#include "telemetry/reading.h"
#include "telemetry/selftestresults.h"
#include "telemetry/statuslog.h"
#include "telemetry/streamdecoder.h"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sub {

// What became of something the operator asked for.
enum class CommandOutcome {
    Sent,     // logged, and the command went to the vehicle
    Empty,    // nothing entered: nothing logged, nothing sent
    TooDeep,  // logged as refused, nothing sent
    LineAway, // logged, and not sent: the line is away (see reconnectWhenLost)
    NotSent,  // logged, but a replay sends nothing (see refuseCommands)
};

// The stream of one run, with or without a window: the stream decoder and the self-test it
// feeds, each field's freshness, the paced command sender, the status log, and whatever shows
// or keeps the telemetry (its sinks) and the log (its listeners). Its verbs are what the clock
// and the operator do. Every time it hands on, a tick's or a log entry's, comes from the clock
// it is given, counted from the run's start (see begin()). Only to keep a run through a lost
// line does it open the port again itself, from its ticks.
class Session final : private TelemetrySink {
public:
    // What the log says when a command is refused because the session plays a replay.
    static constexpr std::string_view kNotSentInReplay = "回放中，命令未发送";
    // What it says of a noisy line, at most once a minute: the count of readings not taken...
    static std::string noiseText(std::uint64_t suspects);
    // ...and when values come again after every one had gone stale: how long they were away, as
    // the dive display's banner counts it.
    static std::string backAfterText(std::chrono::milliseconds silence);

    Session(SerialPort& port, Clock& clock, PacedSender::Pause pause = PacedSender::blockingSleep);

    // The run starts: times are counted from `steady`, which is `wall` as the time of day.
    // (The clock is not read before: a session is made before its run begins.)
    void begin(TimePoint steady, WallTime wall);
    // The time `t` of the run's clock, as the records write it.
    Stamp stampOf(TimePoint t) const;
    // Now, as the records write it: within a tick, the tick's time.
    Stamp stampNow() const { return stampOf(tickTime_.value_or(clock_.now())); }

    // How deep and how fast the vehicle can go (--max-depth, --max-vertical-speed), before the
    // first tick.
    void limitDepth(DepthLimits limits) { decoder_.limitDepth(limits); }

    // The timer: the bytes one read of the port returned, at `now`. Every sink hears of it,
    // also when nothing came. The tick's time is `now` cut to the run's millisecond, as the
    // records write it: a replay has only those, and must decide as the run did.
    void tick(std::span<const std::uint8_t> bytes, TimePoint now);

    // From now on a line that hangs up or a device that goes away does not end the run: the
    // ticks try the same device again until it is back, and commands meanwhile are refused,
    // never kept for later.
    void reconnectWhenLost();
    // The port failed at `now`. True when the run goes on without it for now (every field
    // stale at once); false when the failure ends the run.
    bool lineLost(TimePoint now);
    // Whether the line is away and being tried again.
    bool lineAway() const { return reconnection_ && reconnection_->away(); }

    // The self-test button: a fresh log, and the self-test command.
    CommandOutcome startSelfTest();

    // The target-depth dialog opens...
    void beginTargetDepth();
    // ...the operator confirms an entry (as typed, metres)...
    CommandOutcome submitTargetDepth(std::string_view entry);
    // ...and, after a refusal, enters another, or gives up.
    void retryTargetDepth();
    void cancelTargetDepth();

    // A replay: from now on the two commands are logged with kNotSentInReplay and nothing is
    // sent; there is no vehicle to answer.
    void refuseCommands() { refusingCommands_ = true; }

    // The pilot marks this moment ("标记", or M): "标记 N" with its time of day goes into the
    // log at the next tick, and that tick's report carries N, so that the recording, the plot
    // and the broker all mark one tick. Marks are counted from 1; a second press within the
    // same tick is the same mark. Returns N; 0 in a replay, whose marks are the recorded run's.
    int mark();
    // Whether commands are refused because this is a replay (see refuseCommands).
    bool replaying() const { return refusingCommands_; }

    // A note of the console's own in the status log (a recording that stopped).
    void note(std::string_view text) { log_.append(text); }

    // A replay that shows the recorded run's log: its entries come from showRecordedLogEntry(),
    // each at its recorded time `at`, and what the session logs of the stream (the self-test's
    // results, the noise, a silence's end) is not logged again. A recorded mark is a mark again:
    // the tick it is shown in carries it.
    void followRecordedLog()
    {
        selfTest_.keepQuiet();
        quiet_ = true;
    }
    void showRecordedLogEntry(std::string_view text, bool replacesLog, TimePoint at);

    // A replay plays again from its start: the stream, the values' freshness, the self-test and
    // the marks as before the first tick; the sinks and listeners stay.
    void startOver();

    // The line is gone for good (the run ends on it, or a replay is over): every value is
    // stale at once, and the sinks are told so by a last, empty tick at `now`.
    void endLine(TimePoint now);

    // Whether the field's value is more than a second old at `now` (the link cue).
    bool stale(Field field, TimePoint now) const { return freshness_.stale(field, now); }
    // When the last trusted record of any field arrived.
    std::optional<TimePoint> lastRecord() const { return freshness_.lastRecord(); }
    // Whether the link is down at `now`: the line is away, or every value has gone stale.
    bool linkDown(TimePoint now) const { return lineAway() || freshness_.everyValueStale(now); }
    // The suspect readings: their share over the last minute, their count.
    const LineQuality& lineQuality() const { return quality_; }

    // Attached for the whole run; told in the order attached.
    void addSink(TelemetrySink& sink) { sinks_.push_back(&sink); }
    void addLogListener(LogListener& listener) { log_.addListener(listener); }
    // Before a sink or listener goes away while the session stays.
    void removeSink(TelemetrySink& sink) { std::erase(sinks_, &sink); }
    void removeLogListener(LogListener& listener) { log_.removeListener(listener); }

    const StreamDecoder& stream() const { return decoder_; }

private:
    void onTick(const TickReport& report) override;
    // `t` on the run's clock to the millisecond, as stampOf() writes it: every time the session
    // keeps or hands on.
    TimePoint recordedTime(TimePoint t) const { return startSteady_ + stampOf(t).sinceStart; }
    // What the log says of the tick's values: a silence that ended, a line that is noisy.
    void logValues(const TickReport& report, bool silentBefore, std::optional<TimePoint> lastBefore);
    // Why a command cannot go out now (a replay, or the line away), the refusal logged; empty
    // when it can.
    std::optional<CommandOutcome> refusal();

    SerialPort& port_;
    Clock& clock_;
    TimePoint startSteady_{};
    WallTime startWall_{};
    std::optional<TimePoint> tickTime_; // while a tick runs
    PacedSender sender_;
    StatusLog log_;
    SelfTestResults selfTest_;
    StreamDecoder decoder_;
    Freshness freshness_;
    LineQuality quality_;
    std::vector<TelemetrySink*> sinks_;
    std::optional<Reconnection> reconnection_;
    bool refusingCommands_ = false;
    bool quiet_ = false; // the recorded log says it
    int marks_ = 0;         // the marks made
    bool markDue_ = false;  // the pilot's, to be logged in the next tick
    int markShown_ = 0;     // the mark the next tick carries
};

} // namespace sub
