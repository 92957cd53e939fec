// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/pacedsender.h"
#include "serial/reconnection.h"
#include "serial/serialport.h"
#include "telemetry/field.h"
#include "telemetry/freshness.h"
#include "telemetry/reading.h"
#include "telemetry/selftestresults.h"
#include "telemetry/statuslog.h"
#include "telemetry/streamdecoder.h"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sub {

// One run of the console, with or without a window: the stream decoder and the self-test
// it feeds, each field's freshness, the paced command sender, the status log, and whatever
// shows or keeps the telemetry (its sinks) and the log (its listeners). Its verbs are what
// the clock and the operator do; whoever drives it reads the port and the clock. Only to
// keep a run through a lost line does it open the port again itself, from its ticks.
class Session final : private TelemetrySink {
public:
    // What became of a target depth the operator entered.
    enum class TargetDepthOutcome {
        Sent,    // logged, and the command went to the vehicle
        Empty,   // nothing entered: nothing logged, nothing sent
        TooDeep, // logged as refused, nothing sent
        LineAway, // logged, and not sent: the line is away (see reconnectWhenLost)
        NotSent, // logged, but a replay sends nothing (see refuseCommands)
    };

    // What the log says when a command is refused because the session plays a replay.
    static constexpr std::string_view kNotSentInReplay = "回放中，命令未发送";

    explicit Session(SerialPort& port, PacedSender::Pause pause = PacedSender::blockingSleep);

    // The timer: the bytes one read of the port returned, at `now`. Every sink hears of it,
    // also when nothing came.
    void tick(std::span<const std::uint8_t> bytes, TimePoint now);

    // From now on a line that hangs up or a device that goes away does not end the run: the
    // ticks try the same device again every half second until it is back, and commands
    // meanwhile are refused, never kept for later.
    void reconnectWhenLost();
    // The port failed at `now`. True when the run goes on without it for now (every field
    // stale at once); false when the failure ends the run.
    bool lineLost(TimePoint now);

    // The self-test button: a fresh log, and the self-test command.
    void startSelfTest();

    // The target-depth dialog opens...
    void beginTargetDepth();
    // ...the operator confirms an entry (as typed, metres)...
    TargetDepthOutcome submitTargetDepth(std::string_view entry);
    // ...and, after a refusal, enters another, or gives up.
    void retryTargetDepth();
    void cancelTargetDepth();

    // A replay: from now on the two commands are logged with kNotSentInReplay and nothing is
    // sent; there is no vehicle to answer.
    void refuseCommands() { refusingCommands_ = true; }

    // A note of the console's own in the status log (a recording that stopped).
    void note(std::string_view text) { log_.append(text); }

    // The line is gone for good (the run ends on it, or a replay is over): every value is
    // stale at once, and the sinks are told so by a last, empty tick at `now`.
    void endLine(TimePoint now);

    // Whether the field's value is more than a second old at `now` (the link cue).
    bool stale(Field field, TimePoint now) const { return freshness_.stale(field, now); }

    // Attached for the whole run; told in the order attached.
    void addSink(TelemetrySink& sink) { sinks_.push_back(&sink); }
    void addLogListener(LogListener& listener) { log_.addListener(listener); }

    const StreamDecoder& stream() const { return decoder_; }

private:
    void onTick(const TickReport& report) override;
    // Why a command cannot go out now (a replay, or the line away), the refusal logged; empty
    // when it can.
    std::optional<TargetDepthOutcome> refusal();

    SerialPort& port_;
    PacedSender sender_;
    StatusLog log_;
    SelfTestResults selfTest_;
    StreamDecoder decoder_;
    Freshness freshness_;
    std::vector<TelemetrySink*> sinks_;
    std::optional<Reconnection> reconnection_;
    bool refusingCommands_ = false;
};

} // namespace sub
