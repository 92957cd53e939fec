// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mqtt/mqttpublishing.h"
#include "mqtt/publishloop.h"

struct mosquitto;

namespace sub {

// The broker connection through libmosquitto, driven by the publishing thread alone (no
// thread of libmosquitto's). Its waits can be cut short from any thread by wake().
class MosquittoConnection final : public BrokerConnection {
public:
    static constexpr int kKeepAliveSeconds = 10;
    static constexpr std::chrono::milliseconds kAnswerWait{5000};

    // `will` is what the broker publishes when the console vanishes.
    MosquittoConnection(const MqttSettings& settings, const MqttMessage& will);
    ~MosquittoConnection() override;
    MosquittoConnection(const MosquittoConnection&) = delete;
    MosquittoConnection& operator=(const MosquittoConnection&) = delete;

    void wake();

    Result connect() override;
    std::size_t publish(std::span<const MqttMessage> messages) override;
    Result serve(std::chrono::milliseconds wait, bool wakeForMessages) override;
    void close(std::chrono::milliseconds wait) override;

private:
    int pump(std::chrono::milliseconds wait, bool wakeable = true);
    void cork(bool on);
    static std::string errorText(int rc);

    mosquitto* mosq_ = nullptr;
    int wakeFd_ = -1;
    std::string host_;
    int port_ = 0;
    bool triedOnce_ = false;
    std::optional<int> connack_;
    int unacknowledged_ = 0;
};

} // namespace sub
