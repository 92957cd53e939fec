// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"
#include "telemetry/statuslog.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sub {

struct MqttMessage {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;

    friend bool operator==(const MqttMessage&, const MqttMessage&) = default;
};

// The messages on their way from the tick to the publishing thread. Pushing never waits
// for the broker, and what waits here is bounded whatever the broker does: a retained topic
// keeps only its latest value, the status log its last kMaxLogLines lines, the readings
// their last kMaxReadings objects.
class PublishQueue {
public:
    static constexpr std::size_t kMaxLogLines = 1000;
    static constexpr std::size_t kMaxReadings = 100; // ten seconds of ticks

    // Told, on the pushing thread, when messages wait where none did.
    explicit PublishQueue(std::function<void()> onPending = nullptr) : onPending_(std::move(onPending)) {}

    void push(std::vector<MqttMessage> messages);
    // What waits: the retained values that changed, then the rest in the order pushed.
    std::vector<MqttMessage> take();
    // Messages taken that the connection did not take, back to the front; the retained ones
    // come again by resendRetained().
    void giveBack(std::vector<MqttMessage> unsent);
    // Every retained topic's latest value comes with the next take(), for a broker that has
    // come back.
    void resendRetained();
    // How many log lines were dropped for room since the last call.
    std::size_t takeDroppedLogLines();

private:
    void keepLogLine(MqttMessage m, bool newest);
    struct Retained {
        MqttMessage message;
        bool sent = false;
    };
    mutable std::mutex mutex_;
    std::function<void()> onPending_;
    std::vector<Retained> retained_;
    std::deque<MqttMessage> readings_;
    std::deque<MqttMessage> log_;
    std::size_t droppedLogLines_ = 0;
};

// What the vehicle's link looks like from the broker: records arriving, none for more than
// a second, or no console at all.
enum class LinkState { Live, Stale, Offline };
std::string_view linkText(LinkState state);

// The topics and payloads, under a prefix:
//   PREFIX/<CSV column>  each field's value as a plain number when it changes, retained
//   PREFIX/readings      one JSON object a tick that brought readings, as the CSV row
//   PREFIX/log           each status log addition, QoS 1
//   PREFIX/link          live, stale or offline, retained, QoS 1 (offline is also the will)
std::string fieldTopic(std::string_view prefix, Field field);
std::string readingsTopic(std::string_view prefix);
std::string logTopic(std::string_view prefix);
std::string linkTopic(std::string_view prefix);
MqttMessage linkMessage(std::string_view prefix, LinkState state);
// Turns the session's ticks and status log into messages for the broker. Runs in the tick;
// all it does there is hand them to the queue. Its times are the run's, from the ticks and the
// log entries, as the recording's are.
class Publisher final : public TelemetrySink, public LogListener {
public:
    Publisher(std::string prefix, PublishQueue& queue);

    void onTick(const TickReport& report) override;
    void onLogAppended(std::string_view text, const Stamp& at) override;
    // The fresh start's text is the addition a watcher sees.
    void onLogReplaced(std::string_view text, const Stamp& at) override;
    // The console ends: the link goes offline.
    void finish();

private:
    void setLink(LinkState state, std::vector<MqttMessage>& out);

    std::string prefix_;
    PublishQueue& queue_;
    std::optional<std::chrono::milliseconds> lastRecord_; // since the run's start
    PerField<std::optional<Hundredths>> published_; // each field's last value handed over
    std::optional<LinkState> link_;
};

} // namespace sub
