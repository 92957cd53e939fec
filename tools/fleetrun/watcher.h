// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fleet's one observer: a clean-session QoS 1 subscription to everything below the fleet's
// prefix, on a thread of its own, back within milliseconds of a broker that comes back (the
// consoles wait a second or more), so that what it missed is the consoles' doing, not its own.

#include "children.h"
#include "tally.h"

#include "tools/subscriber/mqttsubscriber.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fleet {

// What a console publishes, by topic.
enum class Kind { Readings, State, Field, Link, Run, Log };
inline constexpr std::size_t kKindCount = 6;

struct Counts {
    std::uint64_t byKind[kKindCount] = {};
    std::uint64_t bytes = 0; // topics and payloads
    std::uint64_t total() const;
};

class Watcher {
public:
    // Consoles are PREFIX/c1 … PREFIX/cN.
    Watcher(int port, std::string prefix, std::size_t consoles);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Subscribed on the connection it has now (once more after a broker restart).
    bool subscribed() const { return subscriber_ && subscriber_->subscribed(); }
    std::optional<SteadyClock::time_point> subscribedAt() const;
    Counts counts() const;
    // How many readings messages console i (from 0) has sent so far.
    std::size_t readingsOf(std::size_t console) const;
    // The link's and the run's messages of all consoles so far.
    std::uint64_t endMessages() const;
    // Stops watching, and hands over what each console was seen to publish.
    std::vector<ConsoleTally> stop();

private:
    void onMessage(const watch::MqttSubscriber::Message& m);

    std::string prefix_;
    mutable std::mutex mutex_;
    std::optional<SteadyClock::time_point> subscribedAt_;
    Counts counts_;
    std::uint64_t endMessages_ = 0;
    std::vector<ConsoleTally> tallies_;
    std::unique_ptr<watch::MqttSubscriber> subscriber_; // last: it calls back into the above
};

} // namespace fleet
