// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mqtt/brokersocket.h"
#include "mqtt/inboundguard.h"
#include "mqtt/mqttsettings.h"
#include "mqtt/packets.h"
#include "mqtt/publishloop.h"
#include "serial/deadlineclock.h"

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <set>

namespace sub {

// The console's MQTT client, which only publishes: MQTT 5, or 3.1.1 to a broker that refuses
// 5 (or hangs up on it unanswered), at QoS 0 and 1, on a socket of the console's own
// (BrokerSocket), the broker's bytes read through the InboundGuard. It keeps to what the
// broker's CONNACK allows (its Maximum Packet Size, Receive Maximum, Maximum QoS, Retain
// Available and Server Keep Alive), drops a broker that breaks the protocol with a DISCONNECT
// saying why, and says why a connection ended, in the reason code and string of the broker's
// own DISCONNECT. The broker knows it by one client id for the whole run; over MQTT 5 a
// connection lost keeps its session, and its will waits, for a while, so that a connection
// made again in time sends no "offline". Each CONNECT of the run is numbered, and the will
// names the run and its number. A broker at several addresses is tried at each in turn, at the
// next one first once a connection is lost. Its deadlines are on a clock that tests replace.
// Driven by the publishing thread alone; its waits can be cut short from any thread by wake()
// and stop().
class MqttConnection final : public BrokerConnection {
public:
    using TimePoint = DeadlineClock::TimePoint;
    static constexpr int kKeepAliveSeconds = 10;
    // For the broker's CONNACK, once the socket is connected.
    static constexpr std::chrono::milliseconds kAnswerWait{5000};

    // What the connection's waits and name look-ups go to: the machine's, or a test's.
    struct Outside {
        std::shared_ptr<const DeadlineClock> clock; // none: the machine's
        BrokerSocket::Resolver resolver;        // none: the system's
    };

    // `will` is what the broker publishes when the console vanishes.
    MqttConnection(const MqttSettings& settings, const MqttMessage& will, Outside outside = {});
    ~MqttConnection() override;
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;

    // Messages wait in the queue.
    void wake();
    // The console ends: a connect gives up, a wait returns.
    void stop();
    // Waits until `until` on the connection's clock, or until the console ends.
    void rest(TimePoint until);
    const DeadlineClock& clock() const { return *clock_; }

    // The run whose will the broker holds (MQTT 5 names it in the will): before the first connect.
    void setRun(std::string runId) { runId_ = std::move(runId); }

    Result connect() override;
    std::vector<int> publish(std::span<const MqttMessage> messages) override;
    Result serve(std::chrono::milliseconds wait, bool wakeForMessages) override;
    std::vector<Acknowledgement> takeAcknowledgements() override;
    void close(std::chrono::milliseconds wait) override;
    BrokerLimits limits() const override { return session_.limits; }
    std::string where() const override { return brokerName(endpoints_[current_].address); }
    // The number of the run's last CONNECT (1, 2, …): the connection there is, or the last one tried.
    std::uint64_t connectionNumber() const { return connections_; }

private:
    enum class Pumped { Quiet, Woken, Failed };
    // What a round waits for: everything, also messages that wait in the queue; all but
    // those; or only what goes to the broker (and the end, always).
    enum class Listen { ToAllAndMessages, ToAll, ToTheConsole };

    // Of the connection there is.
    struct Session {
        MqttVersion version = MqttVersion::V5;
        InboundGuard guard;
        std::optional<Connack> connack;
        bool accepted = false;
        BrokerLimits limits;
        std::chrono::seconds keepAlive{kKeepAliveSeconds};
        std::set<std::uint16_t> unacknowledged; // the QoS 1 messages handed over, sent or held
        // Beyond the broker's Receive Maximum, in the order handed over: sent as answers come.
        std::deque<std::pair<std::uint16_t, Bytes>> held;
        std::uint16_t lastId = 0;
        TimePoint lastSent{}, lastHeard{};
        std::optional<TimePoint> pingSent;
        std::optional<Result> failure;
        std::vector<Acknowledgement> acknowledged;
        bool closedUnanswered = false; // the broker hung up before any CONNACK
    };
    // What the console knows of each of the broker's addresses.
    struct Endpoint {
        BrokerEndpoint address;
        bool refuses5 = false; // it answered MQTT 5 with 3.1.1's refusal of the version
        bool spoke5 = false;   // it has answered an MQTT 5 CONNECT in MQTT 5
    };

    Result connectTo(Endpoint& endpoint);
    Result attempt(const BrokerEndpoint& endpoint, MqttVersion version);
    // Whether a failed attempt in `tried` calls for one in 3.1.1.
    bool fallsBack(MqttVersion tried, const Result& result, const Endpoint& endpoint) const;
    ConnectRequest request(MqttVersion version) const;
    Pumped pump(TimePoint until, Listen listen);
    void readBroker();
    void take(const InboundGuard::Packet& packet);
    void acknowledged(const Puback& answer);
    void keepAlive();
    TimePoint keepAliveDue() const;
    bool send(const Bytes& bytes);
    void sendHeld();
    std::size_t sentUnacknowledged() const { return session_.unacknowledged.size() - session_.held.size(); }
    std::uint16_t nextId();
    bool failed(Outcome outcome, std::string why);
    // The broker broke the protocol: it is told why (MQTT 5), and the connection is dropped.
    void dropBroker(const std::string& why, ReasonCode code);
    void hangUp();

    std::vector<Endpoint> endpoints_;
    std::size_t current_ = 0;  // the one connected to, or to try first
    bool lostOne_ = false;     // a connection was accepted since the last connect()
    bool sessionBegun_ = false; // an MQTT 5 session of the run's: connections after it continue it
    std::uint64_t connections_ = 0;
    std::string clientId_;
    std::uint32_t willDelaySeconds_ = 0;
    std::string runId_;
    std::string user_;
    std::optional<std::string> password_;
    WillMessage will_;
    std::optional<MqttVersion> chosenVersion_;
    std::optional<TlsTrust> tls_;
    std::string setupProblem_;
    std::shared_ptr<const DeadlineClock> clock_;
    int wakeFd_ = -1; // messages wait
    int stopFd_ = -1; // the console ends
    std::atomic<bool> ending_{false};
    BrokerSocket broker_;
    Session session_;
};

} // namespace sub
