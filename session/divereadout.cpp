// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/divereadout.h"

#include "session/session.h"
#include "telemetry/formats.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace sub {
namespace {

// Two decimals always, so that the large figures do not change width with every step.
std::string metres(Hundredths v)
{
    const Hundredths a = v < 0 ? -v : v;
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", v < 0 ? "-" : "", static_cast<long long>(a / 100),
                  static_cast<long long>(a % 100));
    return text;
}

std::string signedMetres(Hundredths v) { return (v > 0 ? "+" : "") + metres(v); }

// Which way, in words: a sign is easily misread from a step away.
std::string speedText(double metresPerMinute)
{
    char text[48];
    if (std::fabs(metresPerMinute) < 0.05) return "0.0";
    std::snprintf(text, sizeof text, "%s %.1f", metresPerMinute > 0 ? "下潜" : "上浮", std::fabs(metresPerMinute));
    return text;
}

std::string durationText(std::chrono::milliseconds d)
{
    const long long ms = d.count();
    char text[48];
    if (ms < 10000) std::snprintf(text, sizeof text, "%lld.%lld 秒", ms / 1000, ms / 100 % 10);
    else if (ms < 60000) std::snprintf(text, sizeof text, "%lld 秒", ms / 1000);
    else std::snprintf(text, sizeof text, "%lld 分 %02lld 秒", ms / 60000, ms / 1000 % 60);
    return text;
}

} // namespace

void DiveReadout::onTick(const TickReport& report)
{
    now_ = report.now;
    if (!report.readings.empty()) lastRecord_ = report.now;
    for (const Reading& r : report.readings) {
        if (r.field == Field::CurrentDepth) {
            depth_ = r.value;
            speed_.add(report.stamp.sinceStart, r.value);
        }
        if (r.field == Field::TargetDepth) target_ = r.value;
    }
}

void DiveReadout::onLogAppended(std::string_view text, const Stamp& at)
{
    // One entry a line: line ends become spaces, and the indent some entries bring is dropped.
    std::string line;
    for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    const auto first = line.find_first_not_of(' '), last = line.find_last_not_of(' ');
    if (first == std::string::npos) return;
    // To the second: the milliseconds clockText gives would only crowd the line.
    log_.push_back(clockText(at.wall).substr(0, 8) + "  " + line.substr(first, last - first + 1));
    if (log_.size() > kLogLines) log_.pop_front();
}

void DiveReadout::showReplay(const std::string& file)
{
    replaying_ = true;
    replayName_ = std::filesystem::path(file).filename().string();
}

std::string DiveReadout::bannerText(TimePoint now) const
{
    std::string down;
    if (lineEnded_) down = "通信中断，运行已结束";
    else if (!replayEnded_ && session_.linkDown(now)) {
        down = "通信中断";
        if (lastRecord_) down += " " + std::to_string((now - *lastRecord_) / std::chrono::seconds(1)) + " 秒";
    }
    if (!replaying_) return down;
    const std::string replay = "回放 " + replayName_ + (replayEnded_ ? "（已结束）" : "");
    return down.empty() ? replay : replay + "　" + down;
}

DiveReadout::Texts DiveReadout::texts() const
{
    Texts t;
    t.log.assign(log_.begin(), log_.end());
    if (!now_) return t;
    const TimePoint now = *now_;
    const bool depthStale = session_.stale(Field::CurrentDepth, now);
    const bool targetStale = session_.stale(Field::TargetDepth, now);
    if (depth_) t.depth = {metres(*depth_), depthStale};
    if (target_) t.target = {metres(*target_), targetStale};
    if (depth_ && target_) t.difference = {signedMetres(*depth_ - *target_), depthStale || targetStale};
    // An old depth has no speed.
    if (const auto speed = speed_.metresPerMinute(); speed && !depthStale) t.speed = {speedText(*speed), false};
    if (lastRecord_) t.sinceRecord = durationText(std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastRecord_));
    t.quality = LineQuality::shareText(session_.lineQuality().damagedShare(now));
    t.banner = bannerText(now);
    t.bannerWarns = lineEnded_ || (!replayEnded_ && session_.linkDown(now));
    return t;
}

} // namespace sub
