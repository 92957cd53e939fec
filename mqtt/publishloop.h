// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mqtt/packets.h"
#include "mqtt/publisher.h"

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace sub {

// A connection to the broker as the publishing thread uses it; the console's own is in
// mqtt/mqttconnection.h. Every call may wait: none is made in the tick.
class BrokerConnection {
public:
    enum class Outcome {
        Up,
        Away,      // not reached, or lost
        Refused,   // the broker answered the connect with a refusal
        Misbehaved, // the console dropped the connection: the broker broke the protocol
        Ended       // the console ends: a connect given up for it, nothing to say
    };
    struct Result {
        Outcome outcome = Outcome::Up;
        std::string reason; // why not Up
    };
    // The broker's answer to a message handed over with an id; a reason code from 0x80 on
    // (MQTT 5) refuses it.
    struct Acknowledgement {
        int id = 0;
        int reasonCode = 0;
        std::string reasonString{}; // the broker's words, when it gave any
    };
    static constexpr int kFirstRefusal = 0x80;
    // publish()'s id for a message larger than the broker takes, which it never sends.
    static constexpr int kTooLarge = -1;

    virtual ~BrokerConnection() = default;
    // Connects and waits for the broker's answer.
    virtual Result connect() = 0;
    // Hands the messages to the connection in one go; for each one it took, in order, the id
    // its acknowledgement will carry (0 for one of QoS 0, which has none; kTooLarge for one
    // it dropped). Fewer ids than messages when the connection has gone.
    virtual std::vector<int> publish(std::span<const MqttMessage> messages) = 0;
    // Carries the traffic both ways for `wait`, or until messages wait in the queue when
    // `wakeForMessages`, or until the console ends.
    virtual Result serve(std::chrono::milliseconds wait, bool wakeForMessages) = 0;
    // The acknowledgements that came since the last call.
    virtual std::vector<Acknowledgement> takeAcknowledgements() = 0;
    // Sends what it holds and waits for the acknowledgement of every message handed over
    // with an id, then says goodbye and hangs up, all within `wait`.
    virtual void close(std::chrono::milliseconds wait) = 0;
    // What the broker allows on the connection there is.
    virtual BrokerLimits limits() const { return {}; }
    // The address of the connection there is, or the last one tried ("HOST:PORT").
    virtual std::string where() const { return {}; }
};

// The publishing thread's work: keeps the connection, retrying with growing, jittered delays
// while the broker is away, and moves the queue's messages to it, at most one batch a
// second, none while kMostInFlight await the broker's answer. What was handed over is kept
// until the broker acknowledges it, and goes back to the queue, ahead of newer messages,
// when the connection goes first. Says on `say` once per outage that the broker is away (or
// refuses), once that it is back, once how many log lines were dropped, once each way the
// broker refuses messages and once each topic too large for it (both also go to `note`, for
// the status log), and once what the broker's limits leave out.
class PublishLoop {
public:
    using Clock = std::chrono::steady_clock;
    // Uniform in [0, 1).
    using Random = std::function<double()>;
    using Say = std::function<void(const std::string&)>;

    static constexpr std::chrono::milliseconds kFirstRetry{1000};
    static constexpr std::chrono::milliseconds kLongestRetry{30000};
    // A connection is the broker back, and the delays start afresh, once it has carried an
    // acknowledged message or stayed up this long: a broker that drops the console at once
    // is one more failed attempt, not an outage over.
    static constexpr std::chrono::milliseconds kSteadyAfter{10000};
    // How long a turn with nothing to send waits on the connection, when no message comes first.
    static constexpr std::chrono::milliseconds kServeWait{1000};
    // A batch holds the next one off this long, whatever the broker sends meanwhile, so that
    // ten ticks' messages go out in one write and a retained topic carries only the newest of
    // their values (every tick's values are in the readings). Each batch costs a wake-up and
    // a write that wakes the broker, whatever it holds: this keeps publishing within 0.05 %
    // of a core.
    static constexpr std::chrono::milliseconds kBatchInterval{1000};
    // No batch is taken while this many messages wait for the broker's answer (ten seconds of
    // readings): a broker that takes them slower than they come (or never answers) leaves them
    // to the queue, whose bounds keep the newest.
    static constexpr std::size_t kMostInFlight = 100;
    // Within MqttPublishing's two seconds for the end.
    static constexpr std::chrono::milliseconds kCloseWait{1500};

    PublishLoop(PublishQueue& queue, BrokerConnection& connection, std::string brokerName, Say say,
                Say note = nullptr, Random random = nullptr);

    // One turn; returns how long the thread may sleep before the next (zero when the turn
    // has waited on the connection itself).
    Clock::duration turn(Clock::time_point now);
    // The console ends: what waits goes out while the broker is there, and the connection
    // closes, within kCloseWait on the connection's clock. What the broker did not acknowledge
    // by then, or never got, is said (see leftBehind).
    void finish(Clock::time_point now);

    // What the end says of the messages that did not go, on stderr and in the status log:
    // how many readings and log lines, and the other topics; nothing when all went.
    struct LeftBehind {
        std::string said, note;
    };
    static std::optional<LeftBehind> leftBehind(const std::vector<MqttMessage>& messages, const std::string& brokerName,
                                                bool connected);

private:
    struct InFlight {
        int id = 0;
        MqttMessage message;
    };

    bool send(const std::vector<MqttMessage>& messages, Clock::time_point now);
    void takeAcknowledgements();
    void becameSteady();
    void fellAway(const BrokerConnection::Result& result, Clock::time_point now);
    void refused(const MqttMessage& message, const BrokerConnection::Acknowledgement& answer);
    void tooLarge(const std::vector<const MqttMessage*>& messages);
    void sayLimits();
    void sayDropped();

    PublishQueue& queue_;
    BrokerConnection& connection_;
    std::string brokerName_;
    Say say_;
    Say note_;
    Random random_;
    bool up_ = false;
    Clock::time_point upSince_{};
    bool steady_ = false;
    // A broker that misbehaved proves nothing by acknowledging: only by staying up.
    bool acknowledgementsProve_ = true;
    bool outage_ = false; // said away, not yet back
    BrokerConnection::Outcome outageSaid_ = BrokerConnection::Outcome::Away;
    Clock::duration retryDelay_ = kFirstRetry;
    Clock::time_point nextAttempt_{};
    Clock::time_point nextBatch_{};
    std::deque<InFlight> inFlight_; // in the order handed over
    std::set<int> refusalsSaid_;
    std::set<std::string> tooLargeSaid_;
    bool qosSaid_ = false, retainSaid_ = false;
    std::size_t droppedLogLinesSaid_ = 0;
};

} // namespace sub
