// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/mqttpublishing.h"

#include "mqtt/passwordfile.h"
#include "mqtt/publishloop.h"
#include "stdio/standardstreams.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <utility>

namespace sub {

// How long the end of the console waits for the broker to take the last messages.
constexpr auto kEndWait = std::chrono::seconds(2);

struct MqttPublishing::Worker {
    Worker(MqttSettings settings, MqttConnection::Outside outside)
        : prefix(settings.address.prefix), brokerName(sub::brokerName(settings.address)),
          connection(settings, linkMessage(prefix, LinkState::Offline), std::move(outside)),
          queue([this] { connection.wake(); }),
          loop(
              queue, connection, brokerName, [](const std::string& text) { sayOnStderr(text); },
              [this](const std::string& note) {
                  const std::lock_guard lock(mutex);
                  notes.push_back(note);
              })
    {
        if (const std::string warning = settingsWarning(settings); !warning.empty())
            sayOnStderr(warning);
        if (settings.password) wipe(*settings.password);
    }

    void run(std::promise<void> finished)
    {
        while (!stopping) {
            const auto now = connection.clock().now();
            const auto sleep = loop.turn(now);
            if (sleep > PublishLoop::Clock::duration::zero()) connection.rest(now + sleep);
        }
        loop.finish(connection.clock().now());
        finished.set_value();
    }

    void stop()
    {
        stopping = true;
        connection.stop();
    }

    std::string prefix;
    std::string brokerName;
    MqttConnection connection;
    PublishQueue queue;
    PublishLoop loop;
    std::mutex mutex; // for the notes
    std::atomic<bool> stopping{false};
    std::vector<std::string> notes;
};

MqttPublishing::MqttPublishing(MqttSettings settings, MqttConnection::Outside outside)
    : worker_(std::make_shared<Worker>(std::move(settings), std::move(outside))), publisher_(worker_->prefix, worker_->queue)
{
    if (settings.password) wipe(*settings.password); // what the move left of it
    // A broker that goes away mid-write must cost an error, not the console.
    std::signal(SIGPIPE, SIG_IGN);
}

void MqttPublishing::begin(const RunInfo& run)
{
    if (thread_.joinable()) return;
    publisher_.begin(run);
    worker_->connection.setRun(run.id);
    std::promise<void> finished;
    finished_ = finished.get_future();
    thread_ = std::thread([worker = worker_, finished = std::move(finished)]() mutable { worker->run(std::move(finished)); });
}

MqttPublishing::~MqttPublishing()
{
    finish();
}

void MqttPublishing::finish()
{
    if (!thread_.joinable() || std::exchange(finishing_, true)) return; // the run never started: nothing was sent
    publisher_.finish();
    worker_->stop();
    // Every wait of the thread is cut short by stop(), save a host name's lookup, which
    // cannot be: the console does not wait for that, and the thread ends with the process.
    if (finished_.wait_for(kEndWait) == std::future_status::ready) {
        thread_.join();
        return;
    }
    thread_.detach();
    // What waits is the queue's, which any thread may take.
    if (const auto told = PublishLoop::leftBehind(worker_->queue.take(), worker_->brokerName, false)) {
        sayOnStderr(told->said);
        const std::lock_guard lock(worker_->mutex);
        worker_->notes.push_back(told->note);
    }
}

std::vector<std::string> MqttPublishing::takeNotes()
{
    std::vector<std::string> notes = publisher_.takeNotes();
    const std::lock_guard lock(worker_->mutex);
    for (std::string& note : worker_->notes) notes.push_back(std::move(note));
    worker_->notes.clear();
    return notes;
}

} // namespace sub
