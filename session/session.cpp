// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/session.h"

#include "serial/commandframe.h"
#include "session/depthentry.h"

#include <string>

namespace sub {

Session::Session(SerialPort& port, PacedSender::Pause pause)
    : port_(port), sender_(port, std::move(pause)), selfTest_(log_), decoder_(*this, selfTest_)
{
}

void Session::tick(std::span<const std::uint8_t> bytes, TimePoint now)
{
    // While the line is away the ticks go on without bytes: the recording shows the gap.
    if (reconnection_ && reconnection_->retryIfDue(now)) decoder_.streamBroken();
    decoder_.tick(bytes, now);
}

void Session::reconnectWhenLost()
{
    reconnection_.emplace(log_, [this] { return port_.reopen(); });
}

bool Session::lineLost(TimePoint now)
{
    if (!reconnection_) return false;
    reconnection_->lineLost(now);
    freshness_.expireAll(now);
    return true;
}

void Session::endLine(TimePoint now)
{
    freshness_.expireAll(now);
    decoder_.tick({}, now);
}

void Session::onTick(const TickReport& report)
{
    freshness_.refresh(report);
    for (TelemetrySink* sink : sinks_) sink->onTick(report);
}

void Session::startSelfTest()
{
    // A refused command starts no self-test: no answer to it could come.
    if (refusal()) return;
    selfTest_.start(decoder_.position());
    sender_.send(selfTestFrame());
}

void Session::beginTargetDepth()
{
    log_.append("    设定目标深度:");
}

Session::TargetDepthOutcome Session::submitTargetDepth(std::string_view entry)
{
    if (entry.empty()) return TargetDepthOutcome::Empty;
    log_.append(std::string(entry) + "米");
    const std::optional<int> value = depthValue(entry);
    if (!value) {
        log_.append("设定的深度大于60米！");
        return TargetDepthOutcome::TooDeep;
    }
    if (const auto refused = refusal()) return *refused;
    sender_.send(targetDepthFrame(*value));
    return TargetDepthOutcome::Sent;
}

std::optional<Session::TargetDepthOutcome> Session::refusal()
{
    if (refusingCommands_) {
        log_.append(kNotSentInReplay);
        return TargetDepthOutcome::NotSent;
    }
    if (reconnection_ && reconnection_->refusesCommand()) return TargetDepthOutcome::LineAway;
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
