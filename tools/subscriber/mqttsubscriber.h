// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Someone watching what consoles publish, for the tests and the fleet tool: an MQTT 3.1.1
// subscription at QoS 1 to one filter, in a clean session, on a thread of its own. It connects
// again within milliseconds when the broker goes (a console waits a second or more), so that
// what it missed is the consoles' doing, not its own. It reads the broker's packets with a
// framing of its own: the broker, not the console's client, wrote them.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace watch {

class MqttSubscriber {
public:
    struct Options {
        std::string host = "127.0.0.1";
        int port = 1883;
        std::string user;     // empty: none
        std::string password; // with a user
        std::string filter;
        std::string clientId; // empty: the broker's choice
    };
    struct Message {
        std::string topic, payload;
        bool retained = false;
    };
    using OnMessage = std::function<void(const Message&)>;
    using OnSubscribed = std::function<void()>;

    // Called on the subscriber's thread: each message, and each time the subscription is taken.
    MqttSubscriber(Options options, OnMessage onMessage, OnSubscribed onSubscribed = nullptr);
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber&) = delete;
    MqttSubscriber& operator=(const MqttSubscriber&) = delete;

    // Subscribed on the connection it has now.
    bool subscribed() const { return subscribed_; }
    // Says goodbye and stops.
    void stop();

private:
    void run();
    // One connection, until it ends or stop().
    void session(int wakeFd);

    Options options_;
    OnMessage onMessage_;
    OnSubscribed onSubscribed_;
    int stopFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> subscribed_{false};
    std::thread thread_;
};

} // namespace watch
