// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/mosquittoconnection.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sub {

MosquittoConnection::MosquittoConnection(const MqttSettings& settings, const MqttMessage& will)
    : host_(settings.address.host), port_(settings.address.port)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mosquitto_lib_init(); });
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!mosq_) return;
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
        static_cast<MosquittoConnection*>(self)->connack_ = rc;
    });
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) {
        --static_cast<MosquittoConnection*>(self)->unacknowledged_;
    });
    mosquitto_will_set(mosq_, will.topic.c_str(), static_cast<int>(will.payload.size()), will.payload.data(), will.qos,
                       will.retain);
    const BrokerAddress& a = settings.address;
    if (!a.user.empty() || settings.password)
        mosquitto_username_pw_set(mosq_, a.user.empty() ? nullptr : a.user.c_str(),
                                  settings.password ? settings.password->c_str() : nullptr);
    if (a.tls) {
        if (settings.caFile.empty()) mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else mosquitto_tls_set(mosq_, settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
}

MosquittoConnection::~MosquittoConnection()
{
    if (mosq_) mosquitto_destroy(mosq_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void MosquittoConnection::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

std::string MosquittoConnection::errorText(int rc)
{
    return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
}

// Waits for traffic or a wake-up, then lets libmosquitto read, write and keep the
// connection alive. libmosquitto's own wake-up pipe is left alone: it never blocks a write.
int MosquittoConnection::pump(std::chrono::milliseconds wait, bool wakeable)
{
    const int sock = mosquitto_socket(mosq_);
    if (sock < 0) return MOSQ_ERR_NO_CONN;
    pollfd fds[2] = {{wakeable ? wakeFd_ : -1, POLLIN, 0},
                     {sock, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0}};
    if (::poll(fds, 2, static_cast<int>(wait.count())) < 0 && errno != EINTR) return MOSQ_ERR_ERRNO;
    if (fds[0].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
    }
    int rc = MOSQ_ERR_SUCCESS;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) rc = mosquitto_loop_read(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS && (fds[1].revents & POLLOUT)) rc = mosquitto_loop_write(mosq_, 1);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
    return rc;
}

BrokerConnection::Result MosquittoConnection::connect()
{
    if (!mosq_) return {Outcome::Away, "libmosquitto could not be set up"};
    connack_.reset();
    unacknowledged_ = 0;
    const int rc = std::exchange(triedOnce_, true) ? mosquitto_reconnect(mosq_)
                                                   : mosquitto_connect(mosq_, host_.c_str(), port_, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) return {Outcome::Away, errorText(rc)};
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (!connack_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            mosquitto_disconnect(mosq_);
            return {Outcome::Away, "no answer"};
        }
        if (const int r = pump(left); r != MOSQ_ERR_SUCCESS && !connack_) return {Outcome::Away, errorText(r)};
    }
    if (*connack_ == 0) return {};
    const std::string reason = mosquitto_connack_string(*connack_);
    mosquitto_disconnect(mosq_);
    return {Outcome::Refused, reason};
}

// libmosquitto writes each message as it is handed over: corked, a batch leaves in as few
// segments as it fills, and the broker on the other end is woken once for it.
void MosquittoConnection::cork(bool on)
{
    const int value = on ? 1 : 0;
    ::setsockopt(mosquitto_socket(mosq_), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

std::size_t MosquittoConnection::publish(std::span<const MqttMessage> messages)
{
    cork(true);
    std::size_t taken = 0;
    for (const MqttMessage& m : messages) {
        const int rc = mosquitto_publish(mosq_, nullptr, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                         m.payload.data(), m.qos, m.retain);
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO) break;
        if (rc == MOSQ_ERR_SUCCESS && m.qos > 0) ++unacknowledged_;
        ++taken;
    }
    cork(false);
    return taken;
}

BrokerConnection::Result MosquittoConnection::serve(std::chrono::milliseconds wait, bool wakeForMessages)
{
    const int rc = pump(wait, wakeForMessages);
    if (rc == MOSQ_ERR_SUCCESS) return {};
    return {Outcome::Away, errorText(rc)};
}

void MosquittoConnection::close(std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (unacknowledged_ > 0 || mosquitto_want_write(mosq_)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero() || pump(left) != MOSQ_ERR_SUCCESS) break;
    }
    mosquitto_disconnect(mosq_);
}

} // namespace sub
