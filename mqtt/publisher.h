// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"
#include "telemetry/runinfo.h"
#include "telemetry/statuslog.h"

#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sub {

// What a message is to the queue, which keeps each kind in its own way (see PublishQueue).
enum class MessageKind {
    Value,   // a field's retained value: only the latest per topic matters
    Reading, // one tick's readings: each one counts, the latest kMaxReadingsBytes are kept
    Log,     // a status log addition: each one counts, the last kMaxLogLines are kept
    Link,    // how the run stands (the link, the run's end), retained: only the latest matters, and
             // it goes after the rest, so that a watcher reads it after what it stands for
};

struct MqttMessage {
    MessageKind kind = MessageKind::Value;
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
    // What goes instead to a broker whose packets are too small for the payload (empty: nothing).
    std::string shortPayload{};
    // A JSON object that the connection ends with the number of the CONNECT it goes on
    // ("connection"), so that a watcher tells a stale will from the current life.
    bool numbered = false;

    friend bool operator==(const MqttMessage&, const MqttMessage&) = default;
};

// What kept the messages the queue had to drop from going.
enum class DropCause : std::uint8_t {
    BrokerAway,     // not reached, or lost
    BrokerRefused,  // it refused the console
    BrokerDropped,  // the console dropped it: it broke the protocol
    Unacknowledged, // connected, but it left too many messages unanswered
    TooLarge,       // the message is larger than the broker takes (dropped by the connection)
};
inline constexpr std::size_t kDropCauses = 5;
using DropCauses = std::bitset<kDropCauses>;

// The messages on their way from the tick to the publishing thread. Pushing never waits
// for the broker, and what waits here is bounded whatever the broker does: a retained topic
// keeps only its latest value, the status log its last kMaxLogLines lines, the readings the
// latest kMaxReadingsBytes of topics and payloads; what is dropped for room is counted, and is
// exactly what never left the console.
class PublishQueue {
public:
    static constexpr std::size_t kMaxLogLines = 1000;
    // About eight minutes of readings at the full line rate (ten messages of about 440 bytes
    // a second): a broker away for minutes loses none of them.
    static constexpr std::size_t kMaxReadingsBytes = 2 << 20;

    // Told, on the pushing thread, when messages wait where none did.
    explicit PublishQueue(std::function<void()> onPending = nullptr);

    void push(std::vector<MqttMessage> messages);
    // What waits: the values that changed, the readings and the log additions in the order
    // pushed, and the link's state last, so that a watcher reads it after what it stands for.
    std::vector<MqttMessage> take();
    // Messages taken that never reached the broker (not taken by the connection, or taken
    // and not acknowledged when it went), back ahead of the newer ones in their order; the
    // retained ones come again by resendRetained().
    void giveBack(std::vector<MqttMessage> unsent);
    // Every retained topic's latest value comes with the next take(), for a broker that has
    // come back.
    void resendRetained();
    // How many readings and log lines were dropped since the run began, and why.
    std::size_t droppedReadings() const;
    std::size_t droppedLogLines() const;
    DropCauses dropCauses(MessageKind kind) const;
    // What keeps the messages from going now, as the publishing thread sees it: what is
    // dropped for room from now on is dropped for it.
    void holdUp(DropCause cause);
    // A message the connection dropped for its size, counted with the rest.
    void droppedTooLarge(MessageKind kind);

private:
    struct Retained {
        MqttMessage message;
        bool sent = false;
    };
    // The readings, or the log lines, in their order, within their bounds.
    struct Kept {
        std::size_t mostBytes, mostMessages;
        std::deque<MqttMessage> messages{};
        std::size_t bytes = 0;
        std::size_t leftOnce = 0; // at the front: given back, so perhaps at the broker already
        std::size_t dropped = 0;
        DropCauses droppedFor{};
    };
    void keepRetained(MqttMessage m);
    void keep(Kept& kept, MqttMessage m, bool givenBack);

    mutable std::mutex mutex_;
    std::function<void()> onPending_;
    std::vector<Retained> retained_;
    Kept readings_, log_;
    DropCause holdUp_ = DropCause::BrokerAway;
};

// What the vehicle's link looks like from the broker: records arriving, none for more than
// a second, a recorded run played back, or no console at all.
enum class LinkState { Live, Stale, Replay, Offline };
std::string_view linkText(LinkState state);

// The topics and payloads, under a prefix:
//   PREFIX/<key>         each field's value as a plain number when it changes, retained
//   PREFIX/readings      one JSON object a tick that brought readings, as the CSV row, with
//                        the run's id and the message's number in it ("run", "seq"), and the
//                        readings not taken apart ("suspect"), QoS 1
//   PREFIX/log           each status log addition, JSON with its time and number, QoS 1
//   PREFIX/link          live, stale, replay or offline, retained, QoS 1 (offline is also
//                        the will)
//   PREFIX/run           what the run is and how it stands (with how many readings were
//                        suspect, at most every kSuspectsInterval), JSON, retained, QoS 1
//   PREFIX/state         each field's last value, its time and whether it is stale, JSON,
//                        retained, at most once a second
std::string fieldTopic(std::string_view prefix, Field field);
std::string readingsTopic(std::string_view prefix);
std::string logTopic(std::string_view prefix);
std::string linkTopic(std::string_view prefix);
std::string runTopic(std::string_view prefix);
std::string stateTopic(std::string_view prefix);
MqttMessage linkMessage(std::string_view prefix, LinkState state);
// Turns the session's ticks and status log into messages for the broker. Runs in the tick;
// all it does there is hand them to the queue. Its times are the run's, from the ticks and the
// log entries, as the recording's are.
class Publisher final : public TelemetrySink, public LogListener {
public:
    // The state topic's pace.
    static constexpr std::chrono::milliseconds kStateInterval{1000};
    // The run and the link go again, retained, this often: a watcher behind a bridge whose far
    // broker lost them (restarted without persistence) has them again within it.
    static constexpr std::chrono::milliseconds kRetainedAgain{30000};
    // How often the run's topic may say that the count of suspect readings grew.
    static constexpr std::chrono::milliseconds kSuspectsInterval{10000};

    Publisher(std::string prefix, PublishQueue& queue);

    // The run has started: what it is goes out first (its topic, and a replay's link).
    void begin(const RunInfo& run);
    void onTick(const TickReport& report) override;
    void onLogAppended(std::string_view text, const Stamp& at) override;
    // The fresh start's text is the addition a watcher sees.
    void onLogReplaced(std::string_view text, const Stamp& at) override;
    // What the run came to (members of a JSON object), in the run's topic with its end.
    void summarise(std::string_view members) { summary_ = members; }
    // The run has ended, and why.
    void end(std::string_view why, const Stamp& at);
    // The console goes: the link goes offline.
    void finish();
    // What the status log should say since the last call: that the queue had to drop
    // readings or log lines, once for each kind and cause.
    std::vector<std::string> takeNotes() { return std::exchange(notes_, {}); }

private:
    void setLink(LinkState state, std::vector<MqttMessage>& out);
    MqttMessage runMessage() const;
    // The run's topic again when the queue has dropped more since it last said.
    void countDropped();
    // The run's topic again when more readings were suspect since it last said, at most every
    // kSuspectsInterval.
    void countSuspects(std::chrono::milliseconds now);
    void noteDropped(DropCauses causes, DropCauses& noted, const char* what);
    MqttMessage stateMessage(const Stamp& now) const;

    std::string prefix_;
    PublishQueue& queue_;
    RunInfo run_;
    std::optional<std::pair<std::string, WallTime>> ended_; // why, and when
    std::string summary_;
    std::uint64_t readingsSeq_ = 0, logSeq_ = 0;
    std::size_t droppedReadings_ = 0, droppedLog_ = 0; // as the run's topic last said
    std::uint64_t suspects_ = 0, suspectsSaid_ = 0; // the readings found damaged; as the run's topic last said
    std::optional<std::chrono::milliseconds> suspectsSaidAt_;
    DropCauses readingsNoted_, logNoted_;
    std::vector<std::string> notes_;
    std::optional<std::chrono::milliseconds> lastRecord_; // since the run's start
    PerField<std::optional<Hundredths>> published_; // each field's last value handed over
    PerField<std::optional<Stamp>> lastOf_;         // when each field's last record came
    PerField<bool> staleShown_{};                   // what the state topic last said
    std::optional<std::chrono::milliseconds> stateSent_;
    bool stateChanged_ = false;
    std::optional<LinkState> link_;
    std::optional<std::chrono::milliseconds> retainedAgain_; // when the run and the link last went again
};

} // namespace sub
