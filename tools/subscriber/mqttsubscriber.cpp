// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqttsubscriber.h"

#include "mqtt/brokersocket.h"
#include "mqtt/packets.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace watch {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Keeps a subscription going from a background thread. run() repeats session() until stopping_ is
// set; each session opens a fresh socket, sends CONNECT, subscribes once the broker accepts, then
// loops over poll, read and nextPacket(). Messages go to onMessage_, and acknowledgements go back
// on the same socket. Stopping takes two things together: the stopping_ flag, which the loops
// test, and the eventfd stopFd_, which wakes a sleeping poll.
constexpr std::uint16_t kKeepAliveSeconds = 30;

struct Packet {
    std::uint8_t first = 0;
    Bytes body;
};

// The next whole packet at the front of `buffer`, taken from it.
std::optional<Packet> nextPacket(Bytes& buffer)
{
    // The length holds seven bits a byte, lowest first, and a set top bit means more follow: C1 02
    // gives 65 + 2 * 128 = 321.
    std::size_t length = 0, at = 1;
    for (int shift = 0;; shift += 7, ++at) {
        if (at >= buffer.size() || shift > 21) return std::nullopt;
        length |= static_cast<std::size_t>(buffer[at] & 0x7F) << shift;
        if (!(buffer[at] & 0x80)) break;
    }
    ++at;
    // A packet still short of bytes leaves the buffer untouched, so that a later read can append
    // the rest.
    if (buffer.size() < at + length) return std::nullopt;
    Packet p{buffer[0], Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(at),
                              buffer.begin() + static_cast<std::ptrdiff_t>(at + length))};
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at + length));
    return p;
}

Bytes subscribePacket(const std::string& filter)
{
    Bytes body{0, 1, static_cast<std::uint8_t>(filter.size() >> 8), static_cast<std::uint8_t>(filter.size())};
    body.insert(body.end(), filter.begin(), filter.end());
    body.push_back(1); // QoS 1
    Bytes p{0x82, static_cast<std::uint8_t>(body.size())};
    // From 128 on the length takes two bytes: a body of 200 becomes C8 01.
    if (body.size() >= 128) p = {0x82, static_cast<std::uint8_t>(0x80 | (body.size() & 0x7F)), static_cast<std::uint8_t>(body.size() >> 7)};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

} // namespace

MqttSubscriber::MqttSubscriber(Options options, OnMessage onMessage, OnSubscribed onSubscribed)
    : options_(std::move(options)), onMessage_(std::move(onMessage)), onSubscribed_(std::move(onSubscribed)),
      stopFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    // Started in the body, once the callbacks and stopFd_ that run() uses are in place.
    thread_ = std::thread([this] { run(); });
}

MqttSubscriber::~MqttSubscriber()
{
    // The join in stop() has to come before the close, since the thread polls stopFd_.
    stop();
    ::close(stopFd_);
}

// Joins the thread, so it must not be called from either callback. A second call finds nothing to
// join and returns.
void MqttSubscriber::stop()
{
    if (!thread_.joinable()) return;
    // Set before the write, so that a thread woken by the eventfd finds the flag already true.
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
    thread_.join();
}

void MqttSubscriber::run()
{
    while (!stopping_) {
        session(stopFd_);
        subscribed_ = false;
        pollfd p{stopFd_, POLLIN, 0};
        if (!stopping_) ::poll(&p, 1, 10);
    }
}

void MqttSubscriber::session(int wakeFd)
{
    sub::BrokerSocket socket;
    const sub::BrokerSocket::Interrupt interrupt{wakeFd, [this] { return stopping_.load(); }};
    if (socket.connect(options_.host, options_.port, nullptr, interrupt)) return;
    sub::ConnectRequest hello;
    hello.version = sub::MqttVersion::V311;
    hello.clientId = options_.clientId;
    hello.keepAliveSeconds = kKeepAliveSeconds;
    hello.user = options_.user;
    if (!options_.user.empty()) hello.password = options_.password;
    if (!socket.write(sub::connectPacket(hello))) return;
    Bytes buffer;
    auto lastSent = std::chrono::steady_clock::now();
    while (!stopping_) {
        // POLLOUT is asked for only while bytes wait to go out; a socket with room would otherwise
        // end each poll at once.
        pollfd fds[2] = {{socket.fd(), static_cast<short>(POLLIN | (socket.wantsWrite() ? POLLOUT : 0)), 0},
                         {wakeFd, POLLIN, 0}};
        ::poll(fds, 2, 1000);
        if (stopping_) break;
        if ((fds[0].revents & POLLOUT) && !socket.flush()) return;
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (std::chrono::steady_clock::now() - lastSent > std::chrono::seconds(kKeepAliveSeconds / 2)) {
                if (!socket.write(sub::pingreqPacket())) return;
                lastSent = std::chrono::steady_clock::now();
            }
            continue;
        }
        // A closing connection may still have delivered whole packets, so they are handled before
        // open is tested below.
        const bool open = socket.read(buffer);
        Bytes answers;
        while (auto p = nextPacket(buffer)) {
            switch (p->first >> 4) {
            case 2: // CONNACK
                if (p->body.size() < 2 || p->body[1] != 0) return;
                answers = subscribePacket(options_.filter);
                break;
            case 9: // SUBACK
                subscribed_ = true;
                if (onSubscribed_) onSubscribed_();
                break;
            case 3: { // PUBLISH
                const int qos = (p->first >> 1) & 3;
                const Bytes& b = p->body;
                if (b.size() < 2) return;
                const std::size_t topicLength = static_cast<std::size_t>((b[0] << 8) | b[1]);
                // A packet identifier sits between topic and payload only above QoS 0: topic a/b
                // at QoS 1 puts the payload at 2 + 3 + 2 = 7.
                const std::size_t payloadAt = 2 + topicLength + (qos > 0 ? 2 : 0);
                if (b.size() < payloadAt) return;
                Message m{std::string(b.begin() + 2, b.begin() + 2 + static_cast<std::ptrdiff_t>(topicLength)),
                          std::string(b.begin() + static_cast<std::ptrdiff_t>(payloadAt), b.end()), (p->first & 1) != 0};
                onMessage_(m);
                if (qos > 0) {
                    const std::uint8_t* id = b.data() + 2 + topicLength;
                    answers.insert(answers.end(), {0x40, 2, id[0], id[1]});
                }
                break;
            }
            default: break;
            }
        }
        if (!answers.empty()) {
            if (!socket.write(answers)) return;
            lastSent = std::chrono::steady_clock::now();
        }
        if (!open) return;
    }
    // Reached only when stopping_ ended the loop; the other ways out return without a DISCONNECT.
    if (socket.fd() >= 0 && socket.write(sub::disconnectPacket(sub::MqttVersion::V311)))
        socket.shutdown(std::chrono::steady_clock::now() + 100ms);
}

} // namespace watch
