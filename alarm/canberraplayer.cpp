// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarm/canberraplayer.h"

#include "stdio/standardstreams.h"

#include <canberra.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

namespace sub {
namespace {

// libcanberra rather than Qt Multimedia: the sounds are the desktop's own (the package ships
// no sound files, and a desktop with a sound theme of its own is heard in it), the player
// needs no Qt and so serves the headless console as well, and a test hears it through any
// PulseAudio or PipeWire server it starts.
//
// The warning is two of the theme's sounds at once: the desktop's own sound for a network lost,
// short and loud, which says it at once, and the alarm clock, which rings on for six seconds
// (faint at first) so that a pilot at the water's edge does not miss it; both start again at
// every repeat. The return is the short sound the desktop makes when a network comes back.
constexpr const char* kWarningEvents[] = {"network-connectivity-lost", "alarm-clock-elapsed"};
constexpr const char* kBackEvent = "network-connectivity-established";
constexpr std::uint32_t kWarningId = 1, kBackId = 2;

enum Request { PlayWarning, PlayBack, Silence };

} // namespace

struct CanberraPlayer::Shared {
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::deque<int> requests;
    bool stopping = false, done = false;
};

CanberraPlayer::CanberraPlayer() : shared_(std::make_shared<Shared>()), thread_(run, shared_) {}

CanberraPlayer::~CanberraPlayer()
{
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_one();
    const bool finished = shared_->finished.wait_for(lock, kCloseWait, [this] { return shared_->done; });
    lock.unlock();
    if (finished) thread_.join();
    else thread_.detach(); // it holds the shared state, not the player
}

void CanberraPlayer::play(AlarmSound sound) { post(sound == AlarmSound::Warning ? PlayWarning : PlayBack); }

void CanberraPlayer::silence() { post(Silence); }

void CanberraPlayer::post(int request)
{
    const std::lock_guard lock(shared_->mutex);
    if (shared_->requests.size() == kMostWaiting) shared_->requests.pop_front();
    shared_->requests.push_back(request);
    shared_->wake.notify_one();
}

void CanberraPlayer::run(std::shared_ptr<Shared> shared)
{
    ca_context* context = nullptr;
    bool told = false;
    const auto fail = [&](int error) {
        if (!told) {
            sayOnStderr(std::string("the alarm has no sound (") + ca_strerror(error) + "); the console goes on without it");
            told = true;
        }
        // Connected afresh at the next sound: the server may have been restarted, or started.
        if (context) ca_context_destroy(context);
        context = nullptr;
    };
    const auto open = [&] {
        if (context) return true;
        int error = ca_context_create(&context);
        if (error == CA_SUCCESS)
            error = ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "潜水艇上位程序机", CA_PROP_APPLICATION_ID,
                                            "org.example.subconsole", CA_PROP_APPLICATION_ICON_NAME, "subconsole", nullptr);
        if (error == CA_SUCCESS) error = ca_context_open(context);
        if (error != CA_SUCCESS) {
            fail(error);
            return false;
        }
        // Into the server's cache now, so that the first warning does not wait for the upload.
        for (const char* event : kWarningEvents) ca_context_cache(context, CA_PROP_EVENT_ID, event, nullptr);
        ca_context_cache(context, CA_PROP_EVENT_ID, kBackEvent, nullptr);
        return true;
    };
    const auto play = [&](std::uint32_t id, const char* event, const char* description) {
        if (!open()) return;
        // The sample stays in the server, so that a repeat starts at once.
        const int error = ca_context_play(context, id, CA_PROP_EVENT_ID, event, CA_PROP_EVENT_DESCRIPTION, description,
                                          CA_PROP_CANBERRA_CACHE_CONTROL, "permanent", nullptr);
        if (error != CA_SUCCESS) fail(error);
    };

    open(); // a machine without sound is said at the start, not at the first loss of the link
    for (;;) {
        std::unique_lock lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->requests.empty(); });
        if (shared->stopping) break;
        const auto request = static_cast<Request>(shared->requests.front());
        shared->requests.pop_front();
        lock.unlock();
        switch (request) {
        case PlayWarning:
            if (context) ca_context_cancel(context, kWarningId);
            for (const char* event : kWarningEvents) play(kWarningId, event, "警报");
            break;
        case PlayBack: play(kBackId, kBackEvent, "通信恢复"); break;
        case Silence:
            if (context) ca_context_cancel(context, kWarningId);
            break;
        }
    }
    if (context) ca_context_destroy(context);
    const std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->finished.notify_one();
}

} // namespace sub
