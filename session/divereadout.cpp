// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/divereadout.h"

#include "session/alarm.h"
#include "session/session.h"
#include "telemetry/formats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace sub {

// Turns a run's ticks and log entries into the strings of the dive display. onTick() and
// onLogAppended() store the newest values, and texts() formats them on demand, asking the session
// how old each one is as of the stored time now_. banner() then joins the warnings that hold at
// that same time, so the figures and the banner agree.
std::string metresText(Hundredths v)
{
    // The sign is printed apart because the whole part can lose it: -50 splits into 0 and 50, and
    // only the "-" in front makes it "-0.50".
    const Hundredths a = v < 0 ? -v : v;
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", v < 0 ? "-" : "", static_cast<long long>(a / 100),
                  static_cast<long long>(a % 100));
    return text;
}

namespace {

// Which way, in words: a sign is easily misread from a step away.
std::string differenceText(Hundredths depthMinusTarget)
{
    if (depthMinusTarget == 0) return metresText(0);
    return (depthMinusTarget > 0 ? "深于目标 " : "浅于目标 ") + metresText(std::abs(depthMinusTarget));
}

std::string speedText(double metresPerMinute)
{
    char text[48];
    // Anything smaller would round to 0.0 at one decimal, so no direction is named: 0.04 reads
    // "0.0", not a descent.
    if (std::fabs(metresPerMinute) < 0.05) return "0.0";
    std::snprintf(text, sizeof text, "%s %.1f", metresPerMinute > 0 ? "下潜" : "上浮", std::fabs(metresPerMinute));
    return text;
}

} // namespace

std::string clockSpanText(std::chrono::milliseconds span)
{
    const long long s = span.count() / 1000;
    char text[32];
    // Hours do not wrap at a day. 3723 s gives 1, then 62 % 60 = 2, then 3.
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string spanText(std::chrono::milliseconds span)
{
    // A negative span counts as none.
    const long long ms = std::max<long long>(span.count(), 0);
    char text[48];
    // Integer division does the cutting: 9999 ms gives 9 and 99 % 10 = 9, so "9.9", and the tenths
    // vanish from 10000 ms on.
    if (ms < 10000) std::snprintf(text, sizeof text, "%lld.%lld 秒", ms / 1000, ms / 100 % 10);
    else if (ms < 60000) std::snprintf(text, sizeof text, "%lld 秒", ms / 1000);
    else std::snprintf(text, sizeof text, "%lld 分 %02lld 秒", ms / 60000, ms / 1000 % 60);
    return text;
}

void DiveReadout::onTick(const TickReport& report)
{
    now_ = report.now;
    runTime_ = report.stamp.sinceStart;
    for (const Reading& r : report.readings) {
        deepest_.add(r);
        if (r.field == Field::CurrentDepth) {
            depth_ = r.value;
            speed_.add(report.stamp.sinceStart, r.value);
        }
        if (r.field == Field::TargetDepth) target_ = r.value;
        if (isMotor(r.field)) motors_[r.field] = r.value;
    }
}

void DiveReadout::passTime(TimePoint now)
{
    // Moves time forward only, and only after the line has ended with at least one tick seen;
    // while ticks still come, they alone set now_.
    if (lineEnded_ && now_ && now > *now_) now_ = now;
}

void DiveReadout::onLogAppended(std::string_view text, const Stamp& at)
{
    const std::string line = logEntryLine(text);
    if (line.empty()) return;
    // To the second: the milliseconds clockText gives would only crowd the line.
    log_.push_back(clockText(at.wall).substr(0, 8) + "  " + line);
    // Each call adds one line at most, so dropping one keeps the limit.
    if (log_.size() > kLogLines) log_.pop_front();
}

void DiveReadout::showReplay(const std::string& file)
{
    replaying_ = true;
    replayName_ = std::filesystem::path(file).filename().string();
}

void DiveReadout::clear()
{
    // With now_ empty, texts() gives nothing but the log until the next tick. The replay's name
    // and the alarm stay as they are.
    now_.reset();
    runTime_ = {};
    depth_.reset();
    target_.reset();
    deepest_.reset();
    motors_ = {};
    speed_ = {};
    log_.clear();
    replayEnded_ = lineEnded_ = false;
}

void DiveReadout::banner(Texts& t, TimePoint now) const
{
    // Each part whole, the dive's name the only one that may be shortened.
    std::vector<std::string> parts;
    if (replaying_) {
        t.bannerName = replayName_;
        parts.push_back("回放 " + replayName_ + (replayEnded_ ? "（已结束）" : ""));
    }
    // A replay that has ended falls silent because its records ran out, so that silence is not
    // called a lost link; an ended line still is.
    const bool down = lineEnded_ || (!replayEnded_ && session_.linkDown(now));
    const std::optional<TimePoint> lastRecord = session_.lastRecord();
    if (lineEnded_) parts.push_back("通信中断，运行已结束");
    else if (down) parts.push_back("通信中断" + (lastRecord ? " " + spanText(std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastRecord)) : std::string()));
    const bool tooDeep = alarm_ && alarm_->warnsTooDeep();
    if (tooDeep) parts.push_back("深度报警");
    std::string saturated;
    for (int motor = 1; motor <= kMotorCount; ++motor) {
        const std::optional<Hundredths>& v = motors_[motorField(motor)];
        // A stale adjustment says nothing of the motor now, so it is left out. Motors 1 and 3 at
        // the limit build "电机1、3", to which "饱和" is added below.
        if (v && std::abs(*v) >= kSaturated && !session_.stale(motorField(motor), now))
            saturated += (saturated.empty() ? "电机" : "、") + std::to_string(motor);
    }
    if (!saturated.empty()) parts.push_back(saturated + "饱和");
    for (const std::string& part : parts) t.banner += (t.banner.empty() ? "" : "　") + part;
    t.bannerWarns = down || tooDeep;
    // Red goes before amber: the two flags are never both set, though the banner still names the
    // motors.
    t.bannerCautions = !t.bannerWarns && !saturated.empty();
}

DiveReadout::Texts DiveReadout::texts() const
{
    Texts t;
    t.log.assign(log_.begin(), log_.end());
    // Without a tick there is no time to judge ages by, so only the log is filled in.
    if (!now_) return t;
    const TimePoint now = *now_;
    const bool depthStale = session_.stale(Field::CurrentDepth, now);
    const bool targetStale = session_.stale(Field::TargetDepth, now);
    if (depth_) t.depth = {metresText(*depth_), depthStale};
    if (target_) t.target = {metresText(*target_), targetStale};
    // The difference is old as soon as either of its halves is.
    if (depth_ && target_) t.difference = {differenceText(*depth_ - *target_), depthStale || targetStale};
    // A maximum over the run does not age, so it is never marked stale.
    if (const auto deepest = deepest_.value()) t.maxDepth = {metresText(*deepest), false};
    // An old depth has no speed.
    if (const auto speed = speed_.metresPerMinute(); speed && !depthStale) t.speed = {speedText(*speed), false};
    // Both times wait for a first record, but the dive time then shown counts from the start of
    // the run.
    if (const std::optional<TimePoint> lastRecord = session_.lastRecord()) {
        t.sinceRecord = spanText(std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastRecord));
        t.diveTime = clockSpanText(runTime_);
    }
    t.quality = LineQuality::shareText(session_.lineQuality().damagedShare(now));
    banner(t, now);
    return t;
}

} // namespace sub
