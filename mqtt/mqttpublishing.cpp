// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/mqttpublishing.h"

#include "mqtt/mosquittoconnection.h"
#include "mqtt/passwordfile.h"
#include "mqtt/publishloop.h"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace sub {

std::optional<MqttSettings> makeMqttSettings(BrokerAddress address, const std::string& passwordFile,
                                             const std::string& caFile, const char* environmentPassword,
                                             std::string& error)
{
    MqttSettings settings{std::move(address), std::nullopt, caFile};
    if (!passwordFile.empty()) {
        settings.password = readPasswordFile(passwordFile, error);
        if (!settings.password) return std::nullopt;
    } else if (environmentPassword) {
        settings.password = environmentPassword;
    }
    if (settings.password && settings.address.user.empty()) {
        error = "a broker password needs a user name in the URL (mqtt://USER@HOST)";
        return std::nullopt;
    }
    if (!caFile.empty() && !settings.address.tls) {
        error = "--mqtt-ca is for an mqtts:// broker";
        return std::nullopt;
    }
    if (!caFile.empty() && ::access(caFile.c_str(), R_OK) != 0) {
        error = "cannot read the CA file " + caFile;
        return std::nullopt;
    }
    return settings;
}

// How long the end of the console waits for the broker to take the last messages.
constexpr auto kEndWait = std::chrono::seconds(2);

struct MqttPublishing::Worker {
    explicit Worker(const MqttSettings& settings)
        : connection(settings, linkMessage(settings.address.prefix, LinkState::Offline)),
          queue([this] { connection.wake(); }),
          loop(queue, connection, brokerName(settings.address),
               [](const std::string& text) { std::fprintf(stderr, "subconsole: %s\n", text.c_str()); })
    {
    }

    void run(std::promise<void> finished)
    {
        std::unique_lock lock(mutex);
        while (!stopping) {
            lock.unlock();
            const auto sleep = loop.turn(PublishLoop::Clock::now());
            lock.lock();
            if (sleep > PublishLoop::Clock::duration::zero()) woken.wait_for(lock, sleep, [this] { return stopping; });
        }
        lock.unlock();
        loop.finish();
        finished.set_value();
    }

    void stop()
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        woken.notify_all();
        connection.wake();
    }

    MosquittoConnection connection;
    PublishQueue queue;
    PublishLoop loop;
    std::mutex mutex;
    std::condition_variable woken;
    bool stopping = false;
};

MqttPublishing::MqttPublishing(MqttSettings settings)
    : worker_(std::make_shared<Worker>(settings)), publisher_(settings.address.prefix, worker_->queue)
{
    // A broker that goes away mid-write (over TLS) must cost an error, not the console.
    std::signal(SIGPIPE, SIG_IGN);
}

void MqttPublishing::begin(const RunInfo& run)
{
    if (thread_.joinable()) return;
    publisher_.begin(run);
    std::promise<void> finished;
    finished_ = finished.get_future();
    thread_ = std::thread([worker = worker_, finished = std::move(finished)]() mutable { worker->run(std::move(finished)); });
}

MqttPublishing::~MqttPublishing()
{
    if (!thread_.joinable()) return; // the run never started: nothing was sent
    publisher_.finish();
    worker_->stop();
    // A connect to a host that does not answer cannot be cut short: the console does not
    // wait for it, and the thread ends with the process.
    if (finished_.wait_for(kEndWait) == std::future_status::ready) thread_.join();
    else thread_.detach();
}

} // namespace sub
