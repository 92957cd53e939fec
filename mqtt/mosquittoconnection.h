// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mqtt/brokersocket.h"
#include "mqtt/inboundguard.h"
#include "mqtt/mqttsettings.h"
#include "mqtt/publishloop.h"

#include <atomic>
#include <optional>
#include <set>

struct mosquitto;

namespace sub {

// The broker connection, with libmosquitto speaking MQTT (5, or 3.1.1 to a broker that
// refuses 5) and the console holding the socket to the broker itself: libmosquitto talks
// to this end of a loopback connection, and every byte between the two passes here. So the
// connect has a deadline, TLS says what failed, nothing the broker sends reaches
// libmosquitto unchecked (see InboundGuard), and the end can wait until what was written
// has arrived. Driven by the publishing thread alone (no thread of libmosquitto's); its
// waits can be cut short from any thread by wake() and stop().
class MosquittoConnection final : public BrokerConnection {
public:
    static constexpr int kKeepAliveSeconds = 10;
    // For the connect, the handshake and the broker's answer together.
    static constexpr std::chrono::milliseconds kAnswerWait{5000};
    // libmosquitto's default window for QoS 1 (its max_inflight_messages): it sends no more than this
    // many before their acknowledgements come, holding the rest. A second's readings and log
    // lines at the full line rate fit in it.
    static constexpr std::size_t kQuietInFlight = 20;

    // `will` is what the broker publishes when the console vanishes.
    MosquittoConnection(const MqttSettings& settings, const MqttMessage& will);
    ~MosquittoConnection() override;
    MosquittoConnection(const MosquittoConnection&) = delete;
    MosquittoConnection& operator=(const MosquittoConnection&) = delete;

    // Messages wait in the queue.
    void wake();
    // The console ends: a connect gives up, a wait returns.
    void stop();

    Result connect() override;
    std::vector<int> publish(std::span<const MqttMessage> messages) override;
    Result serve(std::chrono::milliseconds wait, bool wakeForMessages) override;
    std::vector<Acknowledgement> takeAcknowledgements() override;
    void close(std::chrono::milliseconds wait) override;

private:
    using Clock = std::chrono::steady_clock;
    enum class Pumped { Quiet, Woken, Failed };
    // What a round waits for: everything, also messages that wait in the queue; all but
    // those; or only what goes to the broker (and the end, always).
    enum class Listen { ToAllAndMessages, ToAll, ToTheConsole };

    Result attempt(bool v5, Clock::time_point deadline);
    bool startLibrary(bool v5);
    Pumped pump(Clock::time_point until, Listen listen);
    bool relayIn();
    bool libraryReads();
    bool relayOut();
    bool failed(Outcome outcome, std::string why);
    void hangUp();

    std::string host_;
    int port_ = 0;
    std::string user_;
    std::optional<std::string> password_;
    MqttMessage will_;
    std::optional<TlsTrust> tls_;
    std::string setupProblem_;
    int wakeFd_ = -1; // messages wait
    int stopFd_ = -1; // the console ends
    std::atomic<bool> ending_{false};
    bool speaks311_ = false;

    // Of the connection there is:
    mosquitto* mosq_ = nullptr;
    int libraryEnd_ = -1; // this end of libmosquitto's loopback connection
    BrokerSocket broker_;
    InboundGuard guard_;
    std::optional<int> connack_;
    std::optional<Result> failure_;
    std::set<int> unacknowledged_; // the ids of what was handed over with QoS 1
    std::vector<Acknowledgement> acknowledged_;
};

} // namespace sub
