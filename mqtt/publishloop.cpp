// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/publishloop.h"

#include <algorithm>
#include <utility>

namespace sub {

PublishLoop::PublishLoop(PublishQueue& queue, BrokerConnection& connection, std::string brokerName,
                         std::function<void(const std::string&)> say)
    : queue_(queue), connection_(connection), brokerName_(std::move(brokerName)), say_(std::move(say))
{
}

PublishLoop::Clock::duration PublishLoop::turn(Clock::time_point now)
{
    if (!up_) {
        if (now < nextAttempt_) return nextAttempt_ - now;
        const BrokerConnection::Result result = connection_.connect();
        if (result.outcome != BrokerConnection::Outcome::Up) {
            fellAway(result, now);
            return nextAttempt_ - now;
        }
        up_ = true;
        retryDelay_ = kFirstRetry;
        if (std::exchange(awaySaid_, false)) say_("the MQTT broker " + brokerName_ + " is back");
        sayDropped();
        // A broker that restarted may have lost them; one that did not takes them again.
        queue_.resendRetained();
    }
    const std::vector<MqttMessage> batch = queue_.take();
    if (!sendAll(batch, now)) return Clock::duration::zero();
    const BrokerConnection::Result result =
        batch.empty() ? connection_.serve(kServeWait, true) : connection_.serve(kBatchInterval, false);
    if (result.outcome != BrokerConnection::Outcome::Up) fellAway(result, now);
    return Clock::duration::zero();
}

bool PublishLoop::sendAll(const std::vector<MqttMessage>& messages, Clock::time_point now)
{
    const std::size_t taken = connection_.publish(messages);
    if (taken == messages.size()) return true;
    queue_.giveBack({messages.begin() + static_cast<std::ptrdiff_t>(taken), messages.end()});
    fellAway({BrokerConnection::Outcome::Away, "the connection was lost"}, now);
    return false;
}

void PublishLoop::fellAway(const BrokerConnection::Result& result, Clock::time_point now)
{
    up_ = false;
    nextAttempt_ = now + retryDelay_;
    retryDelay_ = std::min<Clock::duration>(retryDelay_ * 2, kLongestRetry);
    if (std::exchange(awaySaid_, true)) return;
    if (result.outcome == BrokerConnection::Outcome::Refused)
        say_("the MQTT broker " + brokerName_ + " refused the console: " + result.reason +
             "; the console goes on without it and tries again");
    else
        say_("the MQTT broker " + brokerName_ + " is away (" + result.reason +
             "); the console goes on without it and tries again");
}

void PublishLoop::sayDropped()
{
    if (const std::size_t dropped = queue_.takeDroppedLogLines())
        say_(std::to_string(dropped) + " older status log lines were dropped while the MQTT broker was away");
}

void PublishLoop::finish()
{
    if (!up_) {
        sayDropped(); // the broker never came back for them
        return;
    }
    if (sendAll(queue_.take(), Clock::now())) connection_.close(kCloseWait);
}

} // namespace sub
