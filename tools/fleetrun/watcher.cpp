// SPDX-License-Identifier: GPL-3.0-or-later
#include "watcher.h"

#include <mosquitto.h>

#include <charconv>
#include <utility>

namespace fleet {

using namespace std::chrono_literals;

std::uint64_t Counts::total() const
{
    std::uint64_t n = 0;
    for (const std::uint64_t c : byKind) n += c;
    return n;
}

// The callbacks registered here run inside mosquitto_loop, on the thread that loop() keeps, and
// get this object back through their `self` pointer.
Watcher::Watcher(int port, std::string prefix, std::size_t consoles)
    : port_(port), prefix_(std::move(prefix)), tallies_(consoles)
{
    mosquitto_lib_init();
    mosq_ = mosquitto_new("fleet-watcher", true, this);
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
        auto* w = static_cast<Watcher*>(self);
        // Subscribing on each successful connect, not once, matters because a clean session leaves
        // no subscription at the broker to come back to.
        if (rc == 0) mosquitto_subscribe(m, nullptr, (w->prefix_ + "/#").c_str(), 1);
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
        auto* w = static_cast<Watcher*>(self);
        // The time is set before the flag, so whoever sees subscribed() true also finds a value in
        // subscribedAt().
        const std::lock_guard lock(w->mutex_);
        w->subscribedAt_ = SteadyClock::now();
        w->subscribed_ = true;
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
        static_cast<Watcher*>(self)->onMessage(*m);
    });
    // Started last, since loop() uses mosq_ and the callbacks at once.
    thread_ = std::thread([this] { loop(); });
}

Watcher::~Watcher()
{
    // After stop() the thread is no longer joinable, so it is not joined twice; either way it has
    // ended before mosq_ is destroyed.
    if (thread_.joinable()) stop();
    mosquitto_destroy(mosq_);
    mosquitto_lib_cleanup();
}

// libmosquitto's own reconnecting waits whole seconds; this tries every 10 ms.
void Watcher::loop()
{
    bool connected = false, triedOnce = false;
    while (!stopping_) {
        if (!connected) {
            // The first attempt hands over host, port and keepalive; later ones reuse what the
            // client stored, even if that first one failed.
            const int rc = std::exchange(triedOnce, true) ? mosquitto_reconnect(mosq_)
                                                          : mosquitto_connect(mosq_, "127.0.0.1", port_, 30);
            connected = rc == MOSQ_ERR_SUCCESS;
            if (!connected) std::this_thread::sleep_for(10ms);
            continue;
        }
        // Waits at most 50 ms for traffic, which bounds how long stopping_ goes unnoticed.
        if (mosquitto_loop(mosq_, 50, 1) != MOSQ_ERR_SUCCESS) {
            connected = false;
            subscribed_ = false;
        }
    }
    if (connected) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop(mosq_, 50, 1);
    }
}

void Watcher::onMessage(const mosquitto_message& m)
{
    // Both clocks are read before the lock, so waiting for it does not count as latency.
    const auto wall = std::chrono::system_clock::now();
    const auto at = SteadyClock::now();
    // PREFIX/cN/what
    const std::string_view topic(m.topic);
    const std::string head = prefix_ + "/c";
    if (topic.substr(0, head.size()) != head) return;
    const std::string_view rest = topic.substr(head.size());
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // For "c12/readings" the number is 12 and `end` stands on the slash. The end check must
    // precede `*end`.
    if (error != std::errc() || end == rest.data() + rest.size() || *end != '/') return;
    const std::string_view what(end + 1, static_cast<std::size_t>(rest.data() + rest.size() - end - 1));
    const std::string_view payload(static_cast<const char*>(m.payload), static_cast<std::size_t>(m.payloadlen));

    const std::lock_guard lock(mutex_);
    // Topics count from 1, tallies from 0: c3 goes to tallies_[2].
    if (number < 1 || number > tallies_.size()) return;
    ConsoleTally& tally = tallies_[number - 1];
    // Stays Field for any topic not named below.
    Kind kind = Kind::Field;
    if (what == "readings") {
        kind = Kind::Readings;
        tally.readings(payload, wall, at);
    } else if (what == "link") {
        kind = Kind::Link;
        tally.link(payload);
    } else if (what == "run") {
        kind = Kind::Run;
        tally.run(payload);
    } else if (what == "state") {
        kind = Kind::State;
    } else if (what == "log") {
        kind = Kind::Log;
    }
    if (kind == Kind::Link || kind == Kind::Run) ++endMessages_;
    ++counts_.byKind[static_cast<std::size_t>(kind)];
    counts_.bytes += topic.size() + payload.size();
}

std::optional<SteadyClock::time_point> Watcher::subscribedAt() const
{
    const std::lock_guard lock(mutex_);
    return subscribedAt_;
}

Counts Watcher::counts() const
{
    const std::lock_guard lock(mutex_);
    return counts_;
}

std::size_t Watcher::readingsOf(std::size_t console) const
{
    const std::lock_guard lock(mutex_);
    // `console` must be below the constructor's count, and stop() not yet called, as that empties
    // tallies_.
    return tallies_[console].readingsSeen();
}

std::uint64_t Watcher::endMessages() const
{
    const std::lock_guard lock(mutex_);
    return endMessages_;
}

std::vector<ConsoleTally> Watcher::stop()
{
    stopping_ = true;
    // Joined before locking: onMessage() takes the same mutex, so holding it here could deadlock.
    thread_.join();
    const std::lock_guard lock(mutex_);
    return std::move(tallies_);
}

} // namespace fleet
