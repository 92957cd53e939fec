// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mqtt/publisher.h"

#include <chrono>
#include <functional>
#include <span>
#include <string>

namespace sub {

// A connection to the broker as the publishing thread uses it; libmosquitto's is in
// mqtt/mosquittoconnection.h. Every call may wait: none is made in the tick.
class BrokerConnection {
public:
    enum class Outcome { Up, Away, Refused };
    struct Result {
        Outcome outcome = Outcome::Up;
        std::string reason; // why not Up
    };

    virtual ~BrokerConnection() = default;
    // Connects and waits for the broker's answer.
    virtual Result connect() = 0;
    // Hands the messages to the connection in one go; how many it took (fewer when the
    // connection has gone).
    virtual std::size_t publish(std::span<const MqttMessage> messages) = 0;
    // Carries the traffic both ways, waiting at most `wait` for some, or for messages that
    // wait in the queue when `wakeForMessages`.
    virtual Result serve(std::chrono::milliseconds wait, bool wakeForMessages) = 0;
    // Sends what it holds, within `wait`, and says goodbye.
    virtual void close(std::chrono::milliseconds wait) = 0;
};

// The publishing thread's work: keeps the connection, retrying with growing delays while the
// broker is away, and moves the queue's messages to it. Says on `say` once that the broker
// is away (or refuses), once that it is back, and once how many log lines were dropped.
class PublishLoop {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFirstRetry{1000};
    static constexpr std::chrono::milliseconds kLongestRetry{30000};
    // How long a turn with nothing to send waits on the connection, when no message comes first.
    static constexpr std::chrono::milliseconds kServeWait{1000};
    // A turn that sent holds the next one off this long, so that ten ticks' messages go out
    // in one write and a retained topic carries only the newest of their values (every
    // tick's values are in the readings). Each batch costs a wake-up and a write that wakes
    // the broker, whatever it holds: this keeps publishing within 0.05 % of a core.
    static constexpr std::chrono::milliseconds kBatchInterval{1000};
    static constexpr std::chrono::milliseconds kCloseWait{1000};

    PublishLoop(PublishQueue& queue, BrokerConnection& connection, std::string brokerName,
                std::function<void(const std::string&)> say);

    // One turn; returns how long the thread may sleep before the next (zero when the turn
    // has waited on the connection itself).
    Clock::duration turn(Clock::time_point now);
    // The console ends: what waits goes out while the broker is there, and the connection closes.
    void finish();

private:
    void fellAway(const BrokerConnection::Result& result, Clock::time_point now);
    void sayDropped();
    bool sendAll(const std::vector<MqttMessage>& messages, Clock::time_point now);

    PublishQueue& queue_;
    BrokerConnection& connection_;
    std::string brokerName_;
    std::function<void(const std::string&)> say_;
    bool up_ = false;
    bool awaySaid_ = false;
    Clock::duration retryDelay_ = kFirstRetry;
    Clock::time_point nextAttempt_{};
};

} // namespace sub
