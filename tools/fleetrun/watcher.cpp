// SPDX-License-Identifier: GPL-3.0-or-later
#include "watcher.h"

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

// The tallies are sized before the subscriber exists, since its callbacks may run at once and
// index them.
Watcher::Watcher(int port, std::string prefix, std::size_t consoles) : prefix_(std::move(prefix)), tallies_(consoles)
{
    subscriber_ = std::make_unique<watch::MqttSubscriber>(
        watch::MqttSubscriber::Options{"127.0.0.1", port, "", "", prefix_ + "/#", "fleet-watcher"},
        [this](const watch::MqttSubscriber::Message& m) { onMessage(m); },
        [this] {
            // Each subscription overwrites the time, so after a reconnect it is that of the latest
            // one.
            const std::lock_guard lock(mutex_);
            subscribedAt_ = SteadyClock::now();
        });
}

Watcher::~Watcher() = default;

void Watcher::onMessage(const watch::MqttSubscriber::Message& m)
{
    // Both clocks are read before the parsing and the lock, so that a wait for mutex_ does not
    // count as latency.
    const auto wall = std::chrono::system_clock::now();
    const auto at = SteadyClock::now();
    // PREFIX/cN/what
    const std::string_view topic(m.topic);
    const std::string head = prefix_ + "/c";
    if (topic.substr(0, head.size()) != head) return;
    const std::string_view rest = topic.substr(head.size());
    std::size_t number = 0;
    // With prefix "fleet", "fleet/c12/readings" leaves "12/readings" here: number becomes 12, end
    // points at the slash and what is "readings".
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // The end is compared before *end is read: "12" with no slash after it would otherwise be read
    // past its last character.
    if (error != std::errc() || end == rest.data() + rest.size() || *end != '/') return;
    const std::string_view what(end + 1, static_cast<std::size_t>(rest.data() + rest.size() - end - 1));
    const std::string_view payload(m.payload);

    const std::lock_guard lock(mutex_);
    // Consoles count from 1, the tallies from 0; c0 would wrap to a huge index. Messages dropped
    // here or above enter no count.
    if (number < 1 || number > tallies_.size()) return;
    ConsoleTally& tally = tallies_[number - 1];
    // Stays Field for every topic not named below.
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

// The index is not checked: it must be below the number of consoles, and stop() must not have
// emptied tallies_.
std::size_t Watcher::readingsOf(std::size_t console) const
{
    const std::lock_guard lock(mutex_);
    return tallies_[console].readingsSeen();
}

std::uint64_t Watcher::endMessages() const
{
    const std::lock_guard lock(mutex_);
    return endMessages_;
}

std::vector<ConsoleTally> Watcher::stop()
{
    // Comes before the lock: onMessage needs mutex_ to finish, so a stop that waits for it while
    // holding the mutex would deadlock.
    subscriber_->stop();
    const std::lock_guard lock(mutex_);
    return std::move(tallies_);
}

} // namespace fleet
