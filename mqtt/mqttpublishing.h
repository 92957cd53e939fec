// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mqtt/mqttconnection.h"
#include "mqtt/mqttsettings.h"
#include "mqtt/publisher.h"
#include "session/publishing.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sub {

// The telemetry published to an MQTT broker: the publisher that the tick feeds, and behind
// its queue a thread of its own that holds the connection, started with the run.
// Messages go to stderr, once each: the broker away, back, or refusing the console or its
// messages; the refusals also as notes for the status log.
class MqttPublishing final : public Publishing {
public:
    // `outside`: the clock and the name look-ups of the connection, a test's or the machine's.
    explicit MqttPublishing(MqttSettings settings, MqttConnection::Outside outside = {});
    // Finishes, when that has not been done.
    ~MqttPublishing() override;

    void onTick(const TickReport& report) override { publisher_.onTick(report); }
    void onLogAppended(std::string_view text, const Stamp& at) override { publisher_.onLogAppended(text, at); }
    void onLogReplaced(std::string_view text, const Stamp& at) override { publisher_.onLogReplaced(text, at); }
    void begin(const RunInfo& run) override;
    void summarise(std::string_view members) override { publisher_.summarise(members); }
    void end(std::string_view why, const Stamp& at) override { publisher_.end(why, at); }
    // The notes for the status log since the last call, told on the publishing thread:
    // taken from the console's, in the tick.
    std::vector<std::string> takeNotes() override;
    // Publishes the link offline and closes the connection, waiting a little for the broker;
    // what did not go is said on stderr and among the notes.
    void finish() override;

private:
    struct Worker;
    std::shared_ptr<Worker> worker_; // shared with the thread, which may outlive this
    Publisher publisher_;
    std::future<void> finished_;
    std::thread thread_;
    bool finishing_ = false;
};

} // namespace sub
