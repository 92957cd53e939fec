// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/publisher.h"

#include "telemetry/fieldtable.h"
#include "telemetry/freshness.h"
#include "telemetry/formats.h"
#include "version.h"


#include <algorithm>
#include <utility>

namespace sub {

namespace {

std::size_t heldBytes(const MqttMessage& m)
{
    return m.topic.size() + m.payload.size();
}

} // namespace

PublishQueue::PublishQueue(std::function<void()> onPending)
    : onPending_(std::move(onPending)), readings_{kMaxReadingsBytes, SIZE_MAX}, log_{SIZE_MAX, kMaxLogLines}
{
}

void PublishQueue::push(std::vector<MqttMessage> messages)
{
    bool wasEmpty = false;
    {
        const std::lock_guard lock(mutex_);
        wasEmpty = readings_.messages.empty() && log_.messages.empty() &&
                   std::all_of(retained_.begin(), retained_.end(), [](const Retained& r) { return r.sent; });
        for (MqttMessage& m : messages) {
            switch (m.kind) {
            case MessageKind::Value:
            case MessageKind::Link: keepRetained(std::move(m)); break;
            case MessageKind::Reading: keep(readings_, std::move(m), false); break;
            case MessageKind::Log: keep(log_, std::move(m), false); break;
            }
        }
    }
    if (wasEmpty && !messages.empty() && onPending_) onPending_();
}

void PublishQueue::keepRetained(MqttMessage m)
{
    // Searched by topic, not kind: the run's topic changes kind when the run ends and still
    // replaces its earlier message, in the same place in the list.
    const auto same =
        std::find_if(retained_.begin(), retained_.end(), [&](const Retained& r) { return r.message.topic == m.topic; });
    if (same == retained_.end()) retained_.push_back({std::move(m)});
    else *same = {std::move(m)};
}

// Room is made by dropping the oldest message that never left the console, which no watcher
// can have: then the count of the dropped is exactly what is missing. One given back may have
// reached the broker before the connection went (a broker that hung and came back reads what
// waited in its socket), and goes only when every message kept has left once: the oldest
// then, or the one given back not at all.
void PublishQueue::keep(Kept& kept, MqttMessage m, bool givenBack)
{
    const std::size_t size = heldBytes(m);
    while (!kept.messages.empty() &&
           (kept.messages.size() >= kept.mostMessages || kept.bytes + size > kept.mostBytes)) {
        ++kept.dropped;
        kept.droppedFor.set(static_cast<std::size_t>(holdUp_));
        auto oldest = kept.messages.begin() + static_cast<std::ptrdiff_t>(kept.leftOnce);
        if (oldest == kept.messages.end()) {
            if (givenBack) return;
            oldest = kept.messages.begin();
            --kept.leftOnce;
        }
        kept.bytes -= heldBytes(*oldest);
        kept.messages.erase(oldest);
    }
    kept.bytes += size;
    if (givenBack) {
        kept.messages.push_front(std::move(m));
        ++kept.leftOnce;
    } else {
        kept.messages.push_back(std::move(m));
    }
}

void PublishQueue::giveBack(std::vector<MqttMessage> unsent)
{
    const std::lock_guard lock(mutex_);
    for (auto m = unsent.rbegin(); m != unsent.rend(); ++m) {
        switch (m->kind) {
        case MessageKind::Value:
        case MessageKind::Link: break;
        case MessageKind::Reading: keep(readings_, std::move(*m), true); break;
        case MessageKind::Log: keep(log_, std::move(*m), true); break;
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
    const auto takeKept = [&](Kept& kept) {
        std::move(kept.messages.begin(), kept.messages.end(), std::back_inserter(out));
        kept.messages.clear();
        kept.bytes = kept.leftOnce = 0;
    };
    takeRetained(MessageKind::Value);
    takeKept(readings_);
    takeKept(log_);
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
    return readings_.dropped;
}

std::size_t PublishQueue::droppedLogLines() const
{
    const std::lock_guard lock(mutex_);
    return log_.dropped;
}

DropCauses PublishQueue::dropCauses(MessageKind kind) const
{
    const std::lock_guard lock(mutex_);
    return kind == MessageKind::Reading ? readings_.droppedFor : kind == MessageKind::Log ? log_.droppedFor : DropCauses();
}

void PublishQueue::holdUp(DropCause cause)
{
    const std::lock_guard lock(mutex_);
    holdUp_ = cause;
}

void PublishQueue::droppedTooLarge(MessageKind kind)
{
    const std::lock_guard lock(mutex_);
    constexpr auto tooLarge = static_cast<std::size_t>(DropCause::TooLarge);
    if (kind == MessageKind::Reading) ++readings_.dropped, readings_.droppedFor.set(tooLarge);
    if (kind == MessageKind::Log) ++log_.dropped, log_.droppedFor.set(tooLarge);
}

std::string_view linkText(LinkState state)
{
    switch (state) {
    case LinkState::Live: return "live";
    case LinkState::Stale: return "stale";
    case LinkState::Replay: return "replay";
    case LinkState::Offline: return "offline";
    }
    return {};
}

std::string fieldTopic(std::string_view prefix, Field field)
{
    return std::string(prefix) + "/" + std::string(rowOf(field).key);
}
std::string readingsTopic(std::string_view prefix) { return std::string(prefix) + "/readings"; }
std::string logTopic(std::string_view prefix) { return std::string(prefix) + "/log"; }
std::string linkTopic(std::string_view prefix) { return std::string(prefix) + "/link"; }
std::string runTopic(std::string_view prefix) { return std::string(prefix) + "/run"; }
std::string stateTopic(std::string_view prefix) { return std::string(prefix) + "/state"; }

// Also serves as the connection's will, so what the broker says when the console vanishes goes to
// the same retained topic as the states sent from here.
MqttMessage linkMessage(std::string_view prefix, LinkState state)
{
    return {MessageKind::Link, linkTopic(prefix), std::string(linkText(state)), 1, true};
}

Publisher::Publisher(std::string prefix, PublishQueue& queue) : prefix_(std::move(prefix)), queue_(queue) {}

void Publisher::begin(const RunInfo& run)
{
    run_ = run;
    std::vector<MqttMessage> out{runMessage()};
    // A replay is never taken for a live dive: its link says so from the start.
    if (run_.mode == RunInfo::Mode::Replay) setLink(LinkState::Replay, out);
    queue_.push(std::move(out));
}

MqttMessage Publisher::runMessage() const
{
    std::string json = "{\"run\":" + jsonString(run_.id) + ",\"version\":\"" SUBCONSOLE_VERSION "\",\"started\":\"" +
                       wallTimeText(run_.started) + "\",\"source\":" + jsonString(run_.source) + ",\"mode\":\"" +
                       (run_.mode == RunInfo::Mode::Replay ? "replay" : "live") + "\",\"state\":\"" +
                       (ended_ ? "ended" : "running") + "\"";
    if (ended_) json += ",\"ended\":\"" + wallTimeText(ended_->second) + "\",\"end_reason\":" + jsonString(ended_->first);
    // What the run came to counts them in the end (dive/run.cpp), once.
    if (ended_ && !summary_.empty()) (json += ",") += summary_;
    else json += ",\"suspect_readings\":" + std::to_string(suspectsSaid_);
    const std::string dropped =
        ",\"dropped_readings\":" + std::to_string(droppedReadings_) + ",\"dropped_log\":" + std::to_string(droppedLog_) + "}";
    // For a broker that takes only small packets: which run, how it stands, what it lost.
    std::string brief = "{\"run\":" + jsonString(run_.id) + ",\"state\":\"" + (ended_ ? "ended" : "running") + "\"" + dropped;
    // Its birth goes before the run's readings, its end after the last of them.
    return {ended_ ? MessageKind::Link : MessageKind::Value, runTopic(prefix_), json + dropped, 1, true, std::move(brief),
            true};
}

MqttMessage Publisher::stateMessage(const Stamp& now) const
{
    std::string json = "{\"time_ms\":" + std::to_string(now.sinceStart.count()) + ",\"wall_time\":\"" +
                       wallTimeText(now.wall) + "\",\"fields\":{";
    const char* comma = "";
    for (const Field f : allFields()) {
        if (!lastOf_[f]) continue;
        json += comma;
        comma = ",";
        (((json += "\"") += rowOf(f).key) += "\":{\"value\":") += plainNumber(*published_[f]);
        json += ",\"wall_time\":\"" + wallTimeText(lastOf_[f]->wall) + "\",\"stale\":" + (staleShown_[f] ? "true" : "false") + "}";
    }
    return {MessageKind::Value, stateTopic(prefix_), json + "}}", 0, true};
}

void Publisher::onTick(const TickReport& report)
{
    const std::chrono::milliseconds now = report.stamp.sinceStart;
    std::vector<MqttMessage> out;
    if (!report.readings.empty()) lastRecord_ = now;
    if (!report.readings.empty() || !report.suspects.empty()) {
        for (const Reading& r : report.readings) {
            lastOf_[r.field] = report.stamp;
            stateChanged_ = true;
            // The retained value stands until it changes: the same value again tells a
            // watcher nothing that the link's state does not.
            if (std::exchange(published_[r.field], r.value) == r.value) continue;
            out.push_back({MessageKind::Value, fieldTopic(prefix_, r.field), plainNumber(r.value), 0, true});
        }
        const std::string extra = "\"run\":" + jsonString(run_.id) + ",\"seq\":" + std::to_string(++readingsSeq_);
        // QoS 1: a reading the broker did not acknowledge is sent again, never lost.
        out.push_back({MessageKind::Reading, readingsTopic(prefix_),
                       readingsJson(report.stamp, report.readings, extra, report.suspects), 1, false});
    }
    suspects_ += report.damaged.size();
    for (const Field f : allFields()) {
        const bool stale = lastOf_[f] && now - lastOf_[f]->sinceStart > Freshness::kStaleAfter;
        if (std::exchange(staleShown_[f], stale) != stale) stateChanged_ = true;
    }
    // A late joiner learns from it how old each value is; it changes with every record, so
    // it goes at most once a second.
    if (stateChanged_ && (!stateSent_ || now - *stateSent_ >= kStateInterval)) {
        out.push_back(stateMessage(report.stamp));
        stateSent_ = now;
        stateChanged_ = false;
    }
    if (run_.mode == RunInfo::Mode::Live) {
        // Before the first record the link counts as silent from the start.
        if (now - lastRecord_.value_or(std::chrono::milliseconds(0)) <= Freshness::kStaleAfter) {
            if (lastRecord_) setLink(LinkState::Live, out);
        } else {
            setLink(LinkState::Stale, out);
        }
    }
    // Behind a bridge, a far broker that restarted has lost the retained run and link, and a
    // watcher there would never learn them again: they go again at a slow steady pace.
    if (!retainedAgain_) {
        retainedAgain_ = now;
    } else if (now - *retainedAgain_ >= kRetainedAgain) {
        retainedAgain_ = now;
        out.push_back(runMessage());
        if (link_) out.push_back(linkMessage(prefix_, *link_));
    }
    if (!out.empty()) queue_.push(std::move(out));
    countDropped();
    countSuspects(now);
}

void Publisher::countSuspects(std::chrono::milliseconds now)
{
    // A noisy line adds to it with nearly every tick: the run's topic says so every few seconds.
    if (suspects_ == suspectsSaid_ || (suspectsSaidAt_ && now - *suspectsSaidAt_ < kSuspectsInterval)) return;
    suspectsSaid_ = suspects_;
    suspectsSaidAt_ = now;
    queue_.push({runMessage()});
}

namespace {

// What the status log says the first time readings or log lines are dropped for `cause`;
// the publishing thread says itself which topics are too large for the broker.
std::string droppedNote(DropCause cause, const char* what)
{
    switch (cause) {
    case DropCause::BrokerAway: return std::string("MQTT服务器长时间未连接，部分") + what + "未能发布";
    case DropCause::BrokerRefused: return std::string("MQTT服务器拒绝连接，部分") + what + "未能发布";
    case DropCause::BrokerDropped: return std::string("MQTT服务器违反协议，连接已断开，部分") + what + "未能发布";
    case DropCause::Unacknowledged: return std::string("MQTT服务器长时间未确认，部分") + what + "未能发布";
    case DropCause::TooLarge: break;
    }
    return {};
}

} // namespace

void Publisher::noteDropped(DropCauses causes, DropCauses& noted, const char* what)
{
    for (std::size_t c = 0; c < kDropCauses; ++c) {
        if (!causes.test(c) || noted.test(c)) continue;
        noted.set(c);
        if (std::string note = droppedNote(static_cast<DropCause>(c), what); !note.empty()) notes_.push_back(std::move(note));
    }
}

void Publisher::countDropped()
{
    const std::size_t readings = queue_.droppedReadings(), log = queue_.droppedLogLines();
    if (readings == droppedReadings_ && log == droppedLog_) return;
    // Said once each in the status log; counted in the run's topic as often as it grows.
    noteDropped(queue_.dropCauses(MessageKind::Reading), readingsNoted_, "读数");
    noteDropped(queue_.dropCauses(MessageKind::Log), logNoted_, "日志");
    droppedReadings_ = readings;
    droppedLog_ = log;
    queue_.push({runMessage()});
}

void Publisher::onLogAppended(std::string_view text, const Stamp& at)
{
    const std::string json = "{\"time_ms\":" + std::to_string(at.sinceStart.count()) + ",\"wall_time\":\"" +
                             wallTimeText(at.wall) + "\",\"seq\":" + std::to_string(++logSeq_) +
                             ",\"text\":" + jsonString(text) + "}";
    queue_.push({{MessageKind::Log, logTopic(prefix_), json, 1, false}});
    countDropped();
}

void Publisher::onLogReplaced(std::string_view text, const Stamp& at)
{
    // A published line cannot be taken back, so the new text goes out as a further line with its
    // own seq.
    onLogAppended(text, at);
}

void Publisher::end(std::string_view why, const Stamp& at)
{
    if (ended_) return;
    ended_.emplace(std::string(why), at.wall);
    suspectsSaid_ = suspects_;
    queue_.push({runMessage()});
}

void Publisher::finish()
{
    std::vector<MqttMessage> out;
    setLink(LinkState::Offline, out);
    queue_.push(std::move(out));
}

void Publisher::setLink(LinkState state, std::vector<MqttMessage>& out)
{
    // Lets onTick() call this every tick and publish only changes. The state counts as told once
    // it is in `out`, so the caller must push `out`.
    if (link_ == state) return;
    link_ = state;
    out.push_back(linkMessage(prefix_, state));
}

} // namespace sub
