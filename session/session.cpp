// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/session.h"

#include "serial/commandframe.h"
#include "session/depthentry.h"
#include "session/divereadout.h"
#include "telemetry/marker.h"

#include <string>
#include <utility>

namespace sub {

// Carries one run from port bytes to sinks and log. tick() feeds the decoder, which reports back
// through the private onTick(); there the report is stamped, freshness and line quality are
// updated, and the sinks are told. While a tick runs, tickTime_ holds its time, so whatever is
// logged meanwhile bears that time rather than the clock's. Commands pass refusal() just before
// they are sent. begin() has to come before the first tick, as times are counted from it.
Session::Session(SerialPort& port, Clock& clock, PacedSender::Pause pause)
    : port_(port), clock_(clock), sender_(port, std::move(pause)), log_([this] { return stampNow(); }), selfTest_(log_), decoder_(*this, selfTest_)
{
}

void Session::begin(TimePoint steady, WallTime wall)
{
    startSteady_ = steady;
    startWall_ = wall;
}

Stamp Session::stampOf(TimePoint t) const
{
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(t - startSteady_);
    // The time of day is the start's plus the steady span, so a system clock set anew during the
    // run does not shift the records.
    return {since, startWall_ + since};
}

void Session::tick(std::span<const std::uint8_t> bytes, TimePoint clockNow)
{
    const TimePoint now = recordedTime(clockNow);
    // Whatever the tick logs (a self-test result, the line coming back) is logged at its time.
    tickTime_ = now;
    // While the line is away the ticks go on without bytes: the recording shows the gap.
    if (reconnection_) {
        // Only in the tick that opens the device, and before its bytes are decoded: what was half
        // read before the loss must not be joined to the new connection's bytes.
        if (reconnection_->retryIfDue(now)) decoder_.streamBroken();
        reconnection_->tick(!bytes.empty(), now);
    }
    // The exchange lets a mark be logged once. It comes before the decoder runs, so that this
    // tick's report already carries markShown_.
    if (std::exchange(markDue_, false)) {
        markShown_ = marks_;
        log_.append(markText(marks_, stampOf(now).wall));
    }
    decoder_.tick(bytes, now);
    selfTest_.tick(now);
    // Cleared after the report, or later ticks would carry the same mark.
    markShown_ = 0;
    tickTime_.reset();
}

int Session::mark()
{
    if (refusingCommands_) return 0;
    if (!markDue_) {
        ++marks_;
        markDue_ = true;
    }
    return marks_;
}

void Session::reconnectWhenLost()
{
    reconnection_.emplace(log_, [this] { return port_.reopen(); });
}

bool Session::lineLost(TimePoint now)
{
    if (!reconnection_) return false;
    reconnection_->lineLost(recordedTime(now));
    freshness_.expireAll();
    return true;
}

void Session::startOver()
{
    decoder_.startOver();
    selfTest_.startOver();
    // quiet_ and refusingCommands_ are left set: what plays again is still a replay.
    freshness_ = {};
    quality_ = {};
    marks_ = markShown_ = 0;
    markDue_ = false;
}

void Session::endLine(TimePoint clockNow)
{
    const TimePoint now = recordedTime(clockNow);
    // Expired before the last tick goes out, so that a sink asking about ages during it finds the
    // values stale.
    freshness_.expireAll();
    tickTime_ = now;
    decoder_.tick({}, now);
    tickTime_.reset();
}

void Session::onTick(const TickReport& decoded)
{
    TickReport report = decoded;
    report.stamp = stampOf(report.now);
    report.marker = markShown_;
    // Both are read before refresh() takes in this tick's records; afterwards the silence and its
    // beginning could no longer be told.
    const bool silentBefore = freshness_.everyValueStale(report.now);
    const std::optional<TimePoint> lastBefore = freshness_.lastRecord();
    freshness_.refresh(report);
    quality_.count(report);
    for (TelemetrySink* sink : sinks_) sink->onTick(report);
    logValues(report, silentBefore, lastBefore);
}

void Session::logValues(const TickReport& report, bool silentBefore, std::optional<TimePoint> lastBefore)
{
    if (quiet_) return;
    // Without an earlier record there was no silence to end, so a run's first values log nothing.
    // A last record at 10.0 s and the next at 13.4 s give "3.4 秒".
    if (silentBefore && lastBefore && !freshness_.everyValueStale(report.now))
        log_.append(backAfterText(std::chrono::duration_cast<std::chrono::milliseconds>(report.now - *lastBefore)));
    if (const auto untold = quality_.takeUntold(report.now)) log_.append(noiseText(*untold));
}

std::string Session::noiseText(std::uint64_t suspects)
{
    return "线路噪声：" + std::to_string(suspects) + " 个可疑读数未采用";
}

std::string Session::backAfterText(std::chrono::milliseconds silence)
{
    // As the dive display's banner counted it and the run's summary adds it up.
    return "通信恢复，中断 " + spanText(silence);
}

void Session::showRecordedLogEntry(std::string_view text, bool replacesLog, TimePoint at)
{
    // The entry is stamped with its recorded time, then the former value is put back, so a tick in
    // progress keeps its own time.
    const std::optional<TimePoint> inTick = std::exchange(tickTime_, at);
    if (replacesLog) log_.replace(text);
    else log_.append(text);
    tickTime_ = inTick;
    // Shown just before the tick it was made in.
    if (const std::optional<int> mark = markOf(text)) markShown_ = *mark;
}

CommandOutcome Session::startSelfTest()
{
    // A refused command starts no self-test: no answer to it could come.
    if (const auto refused = refusal()) return *refused;
    // The self-test is started from the stream's present position before its frame goes out.
    selfTest_.start(decoder_.position(), recordedTime(clock_.now()));
    sender_.send(selfTestFrame());
    return CommandOutcome::Sent;
}

void Session::beginTargetDepth()
{
    log_.append("    设定目标深度:");
}

CommandOutcome Session::submitTargetDepth(std::string_view entry)
{
    if (entry.empty()) return CommandOutcome::Empty;
    log_.append(std::string(entry) + "米");
    // The log keeps the entry as typed while the frame carries steps: "12.34" gives 246.8, rounded
    // to 247, which is 12.35 m. An entry too deep is answered as such even in a replay or with the
    // line away.
    const std::optional<int> value = depthValue(entry);
    if (!value) {
        log_.append("设定的深度大于60米！");
        return CommandOutcome::TooDeep;
    }
    if (const auto refused = refusal()) return *refused;
    sender_.send(targetDepthFrame(*value));
    return CommandOutcome::Sent;
}

std::optional<CommandOutcome> Session::refusal()
{
    // The replay is checked first, so one refused command logs one reason, not two.
    if (refusingCommands_) {
        log_.append(kNotSentInReplay);
        return CommandOutcome::NotSent;
    }
    if (reconnection_ && reconnection_->refusesCommand()) return CommandOutcome::LineAway;
    return std::nullopt;
}

void Session::retryTargetDepth()
{
    log_.append("重新设置。");
}

void Session::cancelTargetDepth()
{
    log_.append("取消设定");
}

} // namespace sub
