// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/publishloop.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

namespace sub {
namespace {

using Outcome = BrokerConnection::Outcome;

// The status log speaks Chinese: the refusals MQTT 5 defines for a PUBLISH, in its words.
std::string refusalText(int reasonCode)
{
    switch (reasonCode) {
    case 0x80: return "未指明的错误";
    case 0x83: return "服务器内部错误";
    case 0x87: return "未授权";
    case 0x90: return "主题名无效";
    case 0x91: return "报文标识符已被占用";
    case 0x97: return "超出配额";
    case 0x99: return "载荷格式无效";
    // A code without a case of its own goes out as hexadecimal, so 0x9A becomes 原因码0x9A.
    default: break;
    }
    char code[24];
    std::snprintf(code, sizeof code, "原因码0x%02X", reasonCode);
    return code;
}

PublishLoop::Random defaultRandom()
{
    // The engine lives in the closure, which is mutable so that each draw carries on from the one
    // before; it is seeded once.
    return [engine = std::mt19937_64(std::random_device{}())]() mutable {
        return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
    };
}

} // namespace

// The queue and the connection are kept by reference and must outlive the loop. `note` may be
// empty and is tested before each call, while `say` is called untested and must be set. An empty
// `random` gets the default one.
PublishLoop::PublishLoop(PublishQueue& queue, BrokerConnection& connection, std::string brokerName, Say say, Say note,
                         Random random)
    : queue_(queue), connection_(connection), brokerName_(std::move(brokerName)), say_(std::move(say)),
      note_(std::move(note)), random_(random ? std::move(random) : defaultRandom())
{
}

PublishLoop::Clock::duration PublishLoop::turn(Clock::time_point now)
{
    if (!up_) {
        // nextAttempt_ starts at the clock's epoch, so the first turn connects without waiting;
        // after that fellAway() sets it.
        if (now < nextAttempt_) return nextAttempt_ - now;
        const BrokerConnection::Result result = connection_.connect();
        if (result.outcome != Outcome::Up) {
            fellAway(result, now);
            return nextAttempt_ - now;
        }
        up_ = true;
        upSince_ = now;
        // Up is not yet steady: the retry delay stays as long as it has grown until
        // becameSteady(), so a broker that accepts and then hangs up still meets growing delays.
        steady_ = false;
        // While it is up, only a broker that leaves the batches unanswered holds them up.
        queue_.holdUp(DropCause::Unacknowledged);
        sayLimits();
        // A broker that restarted may have lost them; one that did not takes them again.
        queue_.resendRetained();
    }
    if (!steady_ && now - upSince_ >= kSteadyAfter) becameSteady();
    // Counted before the batch is taken, so the bound can be overshot by one batch: with 99 in
    // flight everything the queue holds still goes. QoS 0 messages never count, as they are not
    // kept in flight.
    const bool room = inFlight_.size() < kMostInFlight;
    if (now >= nextBatch_ && room) {
        const std::vector<MqttMessage> batch = queue_.take();
        if (!batch.empty()) {
            // Set only for a batch that held something: after an empty take() the next message
            // need not wait out an interval.
            nextBatch_ = now + kBatchInterval;
            // send() has already gone through fellAway() here, so the next turn returns what is
            // left of the retry delay.
            if (!send(batch, now)) return Clock::duration::zero();
        }
    }
    // Only a turn that nothing holds off lets a new message cut its wait short; what the
    // broker sends never does.
    const bool free = now >= nextBatch_ && room;
    // Rounded up, since a remainder of 0.4 ms cut to zero would make turns spin until the batch is
    // due. With too many messages in flight the wait is kServeWait, and messages must not wake it:
    // they would stay in the queue and wake every turn at once.
    const auto wait = now >= nextBatch_ ? kServeWait : std::chrono::ceil<std::chrono::milliseconds>(nextBatch_ - now);
    const BrokerConnection::Result result = connection_.serve(wait, free);
    // Taken before the outcome is looked at: fellAway() gives back whatever is still in flight, so
    // an answer that arrived just before the loss would otherwise have its message sent twice.
    takeAcknowledgements();
    if (result.outcome != Outcome::Up) fellAway(result, now);
    return Clock::duration::zero();
}

bool PublishLoop::send(const std::vector<MqttMessage>& messages, Clock::time_point now)
{
    const std::vector<int> ids = connection_.publish(messages);
    std::vector<const MqttMessage*> dropped;
    // ids[i] belongs to messages[i]. A positive id keeps a copy until its answer comes; a 0 is
    // forgotten here, as no answer will come for it.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == BrokerConnection::kTooLarge) dropped.push_back(&messages[i]);
        else if (ids[i] != 0) inFlight_.push_back({ids[i], messages[i]});
    }
    if (!dropped.empty()) tooLarge(dropped);
    if (ids.size() == messages.size()) return true;
    // The order of these two steps keeps the messages in theirs. If three of five were taken, the
    // last two go back first, then fellAway() puts those still in flight ahead of them.
    queue_.giveBack({messages.begin() + static_cast<std::ptrdiff_t>(ids.size()), messages.end()});
    fellAway({Outcome::Away, "the connection was lost"}, now);
    return false;
}

void PublishLoop::takeAcknowledgements()
{
    for (const BrokerConnection::Acknowledgement& answer : connection_.takeAcknowledgements()) {
        const auto kept = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const InFlight& f) { return f.id == answer.id; });
        // An answer for an id that is not in flight is passed over.
        if (kept == inFlight_.end()) continue;
        // Moved out first, because the erase destroys the entry and refused() still needs the
        // topic.
        const MqttMessage message = std::move(kept->message);
        inFlight_.erase(kept);
        if (answer.reasonCode >= BrokerConnection::kFirstRefusal) refused(message, answer);
        else if (!steady_ && acknowledgementsProve_) becameSteady();
    }
}

void PublishLoop::becameSteady()
{
    steady_ = true;
    retryDelay_ = kFirstRetry;
    // Without an outage said before, as on a first connection that succeeds, there is nothing to
    // call back and nothing is said.
    if (!std::exchange(outage_, false)) return;
    const std::string at = connection_.where();
    say_("the MQTT broker " + brokerName_ + " is back" + (at.empty() || at == brokerName_ ? "" : " (at " + at + ")"));
    sayDropped();
}

void PublishLoop::fellAway(const BrokerConnection::Result& result, Clock::time_point now)
{
    // Reached from a failed connect as well as from a lost connection; wasUp tells the two apart
    // below. After a failed connect nothing is in flight.
    const bool wasUp = std::exchange(up_, false);
    // What the broker never acknowledged goes again, ahead of what came since.
    std::vector<MqttMessage> unacknowledged;
    for (InFlight& f : inFlight_) unacknowledged.push_back(std::move(f.message));
    inFlight_.clear();
    queue_.giveBack(std::move(unacknowledged));

    // Nothing sets this back, so from the first misbehaviour on only kSteadyAfter makes a
    // connection steady.
    if (result.outcome == Outcome::Misbehaved) acknowledgementsProve_ = false;
    switch (result.outcome) {
    case Outcome::Refused: queue_.holdUp(DropCause::BrokerRefused); break;
    case Outcome::Misbehaved: queue_.holdUp(DropCause::BrokerDropped); break;
    case Outcome::Up:
    case Outcome::Away:
    case Outcome::Ended: queue_.holdUp(DropCause::BrokerAway); break;
    }
    // Spread over the second half of the delay, so that consoles that lost the same broker
    // do not all come back to it at the same moment.
    const auto delay = std::chrono::round<std::chrono::milliseconds>(retryDelay_ * (0.5 + 0.5 * random_()));
    nextAttempt_ = now + delay;
    // The delays before the spread run 1, 2, 4, 8, 16 and then 30 seconds, until becameSteady()
    // starts them afresh.
    retryDelay_ = std::min<Clock::duration>(retryDelay_ * 2, kLongestRetry);

    // One line an outage: a connection that fell before it was steady is part of the same one.
    if (result.outcome == Outcome::Ended) return;
    // Within an outage a new line is due only when a connect fails in another way than the one
    // last said, such as a broker that was away and now refuses.
    if (outage_ && (result.outcome == outageSaid_ || (wasUp && !steady_))) return;
    outage_ = true;
    outageSaid_ = result.outcome;
    switch (result.outcome) {
    case Outcome::Refused:
        say_("the MQTT broker " + brokerName_ + " refused the console: " + result.reason +
             "; the console goes on without it and tries again");
        break;
    case Outcome::Misbehaved:
        say_("the MQTT broker " + brokerName_ + " was dropped: " + result.reason +
             "; the console goes on without it and tries again");
        break;
    case Outcome::Up:
    case Outcome::Ended:
    case Outcome::Away:
        say_("the MQTT broker " + brokerName_ + " is away (" + result.reason +
             "); the console goes on without it and tries again");
        break;
    }
}

void PublishLoop::refused(const MqttMessage& message, const BrokerConnection::Acknowledgement& answer)
{
    // Once for each reason code, whatever the topic: a second topic refused with the same code is
    // not named.
    if (!refusalsSaid_.insert(answer.reasonCode).second) return;
    const std::string words = answer.reasonString.empty() ? "" : " (\"" + answer.reasonString + "\")";
    say_("the MQTT broker " + brokerName_ + " refuses what the console publishes on " + message.topic + ": " +
         reasonText(static_cast<std::uint8_t>(answer.reasonCode)) + words + "; such messages are dropped");
    if (note_) note_("MQTT服务器拒绝发布：" + refusalText(answer.reasonCode));
}

void PublishLoop::tooLarge(const std::vector<const MqttMessage*>& messages)
{
    std::string topics, zhTopics;
    for (const MqttMessage* m : messages) {
        // Each message is counted, also when its topic was named before; only the naming is once a
        // topic.
        queue_.droppedTooLarge(m->kind);
        if (!tooLargeSaid_.insert(m->topic).second) continue;
        topics += (topics.empty() ? "" : ", ") + m->topic;
        zhTopics += (zhTopics.empty() ? "" : "、") + m->topic;
    }
    // Empty when each of these topics was already named.
    if (topics.empty()) return;
    const std::string limit = std::to_string(connection_.limits().maxPacketBytes);
    say_("the MQTT broker " + brokerName_ + " takes packets of at most " + limit + " bytes: what the console publishes on " +
         topics + " does not fit and is dropped");
    if (note_) note_("MQTT服务器只接受" + limit + "字节以内的报文，无法发布：" + zhTopics);
}

// What the broker leaves out is said once a run: it holds for every connection to it.
void PublishLoop::sayLimits()
{
    const BrokerLimits limits = connection_.limits();
    // The flag is exchanged only when the limit holds, so a later connection that brings the limit
    // for the first time still has it said.
    if (limits.maximumQos == 0 && !std::exchange(qosSaid_, true))
        say_("the MQTT broker " + brokerName_ +
             " takes only QoS 0: what it loses in a reconnect, readings and log lines, is not sent again");
    if (!limits.retainAvailable && !std::exchange(retainSaid_, true))
        say_("the MQTT broker " + brokerName_ + " keeps no retained messages: a watcher who comes late sees each value " +
             "and the link only once it changes");
}

void PublishLoop::sayDropped()
{
    const std::size_t dropped = queue_.droppedLogLines();
    // The queue's count runs from the start of the run, so the difference is what is new: 120 now
    // after 100 said gives 20.
    if (dropped > droppedLogLinesSaid_)
        say_(std::to_string(dropped - droppedLogLinesSaid_) +
             " older status log lines were dropped while the MQTT broker was away");
    droppedLogLinesSaid_ = dropped;
}

void PublishLoop::finish(Clock::time_point now)
{
    const bool connected = up_;
    // When send() fails, what was not acknowledged is back in the queue and up_ is false, so the
    // take() below finds it and the end is told as a broker away.
    if (up_ && send(queue_.take(), now)) {
        takeAcknowledgements();
        connection_.close(kCloseWait);
        // Once more, for the answers that came while close() waited; what is still in flight after
        // this counts as unacknowledged.
        takeAcknowledgements();
    }
    // Unacknowledged, or never sent: QoS 0 messages sent are gone for good, whatever came of them.
    std::vector<MqttMessage> left;
    for (InFlight& f : inFlight_) left.push_back(std::move(f.message));
    inFlight_.clear();
    for (MqttMessage& m : queue_.take()) left.push_back(std::move(m));
    if (const auto told = leftBehind(left, brokerName_, connected && up_)) {
        say_(told->said);
        if (note_) note_(told->note);
    }
    sayDropped(); // the broker never came back for them
}

std::optional<PublishLoop::LeftBehind> PublishLoop::leftBehind(const std::vector<MqttMessage>& messages,
                                                                const std::string& brokerName, bool connected)
{
    std::size_t readings = 0, logLines = 0;
    std::vector<std::string> topics, values; // QoS 1 (the run, the link), QoS 0 (the retained values)
    for (const MqttMessage& m : messages) {
        // Readings and log lines are counted one by one, the other kinds once a topic however many
        // messages they have.
        if (m.kind == MessageKind::Reading) ++readings;
        else if (m.kind == MessageKind::Log) ++logLines;
        else if (auto& named = m.qos > 0 ? topics : values; std::find(named.begin(), named.end(), m.topic) == named.end())
            named.push_back(m.topic);
    }
    if (messages.empty()) return std::nullopt;
    std::vector<std::string> parts, zhParts;
    // Adds to both languages or to neither, which keeps the two lists in step.
    const auto count = [&](std::size_t n, const char* one, const char* many, const char* zh) {
        if (n == 0) return;
        parts.push_back(std::to_string(n) + (n == 1 ? one : many));
        zhParts.push_back(std::to_string(n) + zh);
    };
    if (readings) parts.push_back("the last " + std::to_string(readings) + (readings == 1 ? " reading" : " readings"));
    if (readings) zhParts.push_back("最后" + std::to_string(readings) + "条读数");
    count(logLines, " log line", " log lines", "条日志");
    count(values.size(), " retained value", " retained values", "个保留值");
    std::string named, zhNamed;
    for (const std::string& t : topics) {
        named += (named.empty() ? "" : ", ") + t;
        zhNamed += (zhNamed.empty() ? "" : "、") + t;
    }
    if (!named.empty()) parts.push_back("what the console published on " + named);
    if (!zhNamed.empty()) zhParts.push_back(zhNamed);
    std::string what, zhWhat;
    // One index serves both lists, as each part was added to both. Three parts read "a, b and c"
    // in English and "a、b、c" in Chinese.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        what += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
        zhWhat += (i == 0 ? "" : "、") + zhParts[i];
    }
    char wait[16];
    std::snprintf(wait, sizeof wait, "%.1f s", std::chrono::duration<double>(kCloseWait).count());
    if (connected)
        return LeftBehind{"the MQTT broker " + brokerName + " did not acknowledge " + what + " within " + std::string(wait) +
                              " of the end: they may not have reached it",
                          "运行结束时MQTT服务器未确认：" + zhWhat};
    return LeftBehind{"the MQTT broker " + brokerName + " was away at the end: " + what + " did not go",
                      "运行结束时MQTT服务器未连接，未能发布：" + zhWhat};
}

} // namespace sub
