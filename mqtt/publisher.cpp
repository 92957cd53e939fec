// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/publisher.h"

#include "recording/recorder.h"
#include "telemetry/fieldtable.h"
#include "telemetry/freshness.h"
#include "telemetry/numberforms.h"


#include <algorithm>
#include <utility>

namespace sub {

void PublishQueue::push(std::vector<MqttMessage> messages)
{
    bool wasEmpty = false;
    {
        const std::lock_guard lock(mutex_);
        wasEmpty = readings_.empty() && log_.empty() &&
                   std::all_of(retained_.begin(), retained_.end(), [](const Retained& r) { return r.sent; });
        for (MqttMessage& m : messages) {
            switch (m.kind) {
            case MessageKind::Value:
            case MessageKind::Link: keepRetained(std::move(m)); break;
            case MessageKind::Reading: keep(readings_, kMaxReadings, droppedReadings_, std::move(m), true); break;
            case MessageKind::Log: keep(log_, kMaxLogLines, droppedLogLines_, std::move(m), true); break;
            }
        }
    }
    if (wasEmpty && !messages.empty() && onPending_) onPending_();
}

void PublishQueue::keepRetained(MqttMessage m)
{
    const auto same =
        std::find_if(retained_.begin(), retained_.end(), [&](const Retained& r) { return r.message.topic == m.topic; });
    if (same == retained_.end()) retained_.push_back({std::move(m)});
    else *same = {std::move(m)};
}

// Full, the oldest of all goes: the newest pushed in its place, or the oldest given back not at all.
void PublishQueue::keep(std::deque<MqttMessage>& kept, std::size_t most, std::size_t& dropped, MqttMessage m,
                        bool newest)
{
    if (kept.size() == most) {
        ++dropped;
        if (!newest) return;
        kept.pop_front();
    }
    if (newest) kept.push_back(std::move(m));
    else kept.push_front(std::move(m));
}

void PublishQueue::giveBack(std::vector<MqttMessage> unsent)
{
    const std::lock_guard lock(mutex_);
    for (auto m = unsent.rbegin(); m != unsent.rend(); ++m) {
        switch (m->kind) {
        case MessageKind::Value:
        case MessageKind::Link: break;
        case MessageKind::Reading: keep(readings_, kMaxReadings, droppedReadings_, std::move(*m), false); break;
        case MessageKind::Log: keep(log_, kMaxLogLines, droppedLogLines_, std::move(*m), false); break;
        }
    }
}

std::vector<MqttMessage> PublishQueue::take()
{
    const std::lock_guard lock(mutex_);
    std::vector<MqttMessage> out;
    const auto takeRetained = [&](MessageKind kind) {
        for (Retained& r : retained_) {
            if (r.message.kind != kind || r.sent) continue;
            out.push_back(r.message);
            r.sent = true;
        }
    };
    takeRetained(MessageKind::Value);
    std::move(readings_.begin(), readings_.end(), std::back_inserter(out));
    std::move(log_.begin(), log_.end(), std::back_inserter(out));
    readings_.clear();
    log_.clear();
    takeRetained(MessageKind::Link);
    return out;
}

void PublishQueue::resendRetained()
{
    const std::lock_guard lock(mutex_);
    for (Retained& r : retained_) r.sent = false;
}

std::size_t PublishQueue::droppedReadings() const
{
    const std::lock_guard lock(mutex_);
    return droppedReadings_;
}

std::size_t PublishQueue::droppedLogLines() const
{
    const std::lock_guard lock(mutex_);
    return droppedLogLines_;
}

std::string_view linkText(LinkState state)
{
    switch (state) {
    case LinkState::Live: return "live";
    case LinkState::Stale: return "stale";
    case LinkState::Offline: return "offline";
    }
    return {};
}

std::string fieldTopic(std::string_view prefix, Field field)
{
    return std::string(prefix) + "/" + std::string(rowOf(field).csvColumn);
}
std::string readingsTopic(std::string_view prefix) { return std::string(prefix) + "/readings"; }
std::string logTopic(std::string_view prefix) { return std::string(prefix) + "/log"; }
std::string linkTopic(std::string_view prefix) { return std::string(prefix) + "/link"; }

MqttMessage linkMessage(std::string_view prefix, LinkState state)
{
    return {MessageKind::Link, linkTopic(prefix), std::string(linkText(state)), 1, true};
}

std::string readingsJson(std::int64_t ms, std::string_view wallTime, std::span<const Reading> readings)
{
    // The wall time is digits and punctuation, and the keys are fixed: nothing to escape.
    std::string json = "{\"time_ms\":" + std::to_string(ms) + ",\"wall_time\":\"" + std::string(wallTime) + "\"";
    for (const Reading& r : readings) (((json += ",\"") += rowOf(r.field).csvColumn) += "\":") += plainNumber(r.value);
    return json + "}";
}

Publisher::Publisher(std::string prefix, PublishQueue& queue, TimePoint start, WallClock wall)
    : prefix_(std::move(prefix)), queue_(queue), started_(start), wall_(std::move(wall))
{
}

void Publisher::onTick(const TickReport& report)
{
    const TimePoint now = report.now;
    std::vector<MqttMessage> out;
    if (!report.readings.empty()) {
        lastRecord_ = now;
        for (const Reading& r : report.readings) {
            // The retained value stands until it changes: the same value again tells a
            // watcher nothing that the link's state does not.
            if (std::exchange(published_[r.field], r.value) == r.value) continue;
            out.push_back({MessageKind::Value, fieldTopic(prefix_, r.field), plainNumber(r.value), 0, true});
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count();
        // QoS 1: a reading the broker did not acknowledge is sent again, never lost.
        out.push_back(
            {MessageKind::Reading, readingsTopic(prefix_), readingsJson(ms, wallTimeText(wall_()), report.readings), 1, false});
    }
    // Before the first record the link counts as silent from the start.
    if (now - lastRecord_.value_or(started_) <= Freshness::kStaleAfter) {
        if (lastRecord_) setLink(LinkState::Live, out);
    } else {
        setLink(LinkState::Stale, out);
    }
    if (!out.empty()) queue_.push(std::move(out));
}

void Publisher::onLogAppended(std::string_view text)
{
    queue_.push({{MessageKind::Log, logTopic(prefix_), std::string(text), 1, false}});
}

void Publisher::onLogReplaced(std::string_view text)
{
    onLogAppended(text);
}

void Publisher::finish()
{
    std::vector<MqttMessage> out;
    setLink(LinkState::Offline, out);
    queue_.push(std::move(out));
}

void Publisher::setLink(LinkState state, std::vector<MqttMessage>& out)
{
    if (link_ == state) return;
    link_ = state;
    out.push_back(linkMessage(prefix_, state));
}

} // namespace sub
