// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A broker of the test's own on loopback, speaking just enough MQTT (3.1.1 and 5) to play the
// brokers a real one would not: one that floods, refuses, hangs, or takes its time. The test
// thread plays it step by step, one connection at a time, while the publishing under test runs
// on its own thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct MqttPacket {
    enum Type : std::uint8_t {
        Connect = 1, Connack = 2, Publish = 3, Puback = 4, Pingreq = 12, Pingresp = 13, Disconnect = 14
    };
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::vector<std::uint8_t> body;

    int qos() const { return (flags >> 1) & 3; }
    bool retained() const { return (flags & 1) != 0; }
};

// What a PUBLISH carries.
struct Published {
    std::string topic, payload;
    int qos = 0;
    bool retained = false;
    int id = 0; // with QoS 1
};

class FakeBroker {
public:
    using ms = std::chrono::milliseconds;
    // How the console's side of a connection ended.
    enum class End { Open, Closed, Reset };

    explicit FakeBroker(int backlog = 8)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(fd_, backlog) != 0)
            throw std::runtime_error("the fake broker cannot listen");
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    ~FakeBroker()
    {
        hangUp();
        ::close(fd_);
    }
    FakeBroker(const FakeBroker&) = delete;
    FakeBroker& operator=(const FakeBroker&) = delete;

    int port() const { return port_; }

    // Called every few milliseconds while the broker waits for the console: a test moves
    // the console's clock on in it, so that time passes for the console only while the
    // broker waits. None: the console's clock stands still meanwhile.
    void whileWaiting(std::function<void()> idle) { idle_ = std::move(idle); }

    // Takes the next connection and reads its CONNECT; false when none came in time.
    bool accept(ms timeout = ms(5000))
    {
        if (!waitFor(fd_, std::chrono::steady_clock::now() + timeout)) return false;
        hangUp();
        peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        end_ = End::Open;
        const auto connect = read(timeout);
        if (!connect || connect->type != MqttPacket::Connect || connect->body.size() < 7) return false;
        level_ = connect->body[6];
        connect_ = connect->body;
        return true;
    }
    // What the last CONNECT said that a test looks at (read as MQTT 5 lays it out).
    struct Hello {
        bool cleanStart = false;
        std::string clientId;
        std::optional<std::uint32_t> sessionExpiry, willDelay;
        std::vector<std::pair<std::string, std::string>> willProperties; // the user properties
    };
    Hello hello() const
    {
        Hello h;
        const std::vector<std::uint8_t>& b = connect_;
        std::size_t at = 7;
        h.cleanStart = (b.at(at) & 0x02) != 0;
        const bool will = (b.at(at) & 0x04) != 0;
        at += 3; // flags, keep-alive
        const auto varint = [&] {
            std::size_t v = 0;
            for (int shift = 0;; shift += 7) {
                const std::uint8_t byte = b.at(at++);
                v |= static_cast<std::size_t>(byte & 0x7F) << shift;
                if (!(byte & 0x80)) return v;
            }
        };
        const auto u16 = [&] { return static_cast<std::size_t>((b.at(at) << 8) | b.at(at + 1)); };
        const auto text = [&] {
            const std::size_t n = u16();
            std::string t(b.begin() + static_cast<std::ptrdiff_t>(at + 2), b.begin() + static_cast<std::ptrdiff_t>(at + 2 + n));
            at += 2 + n;
            return t;
        };
        const auto u32 = [&] {
            const std::uint32_t v = (std::uint32_t(b.at(at)) << 24) | (b.at(at + 1) << 16) | (b.at(at + 2) << 8) | b.at(at + 3);
            at += 4;
            return v;
        };
        // Properties: those with four-byte values and user properties, which is all a console sends.
        const auto properties = [&](std::optional<std::uint32_t>& fourBytes, std::uint8_t id,
                                    std::vector<std::pair<std::string, std::string>>* pairs) {
            const std::size_t end = varint() + at;
            while (at < end) {
                const std::uint8_t p = b.at(at++);
                if (p == 0x26) {
                    std::string name = text();
                    std::string value = text();
                    if (pairs) pairs->emplace_back(std::move(name), std::move(value));
                } else {
                    const std::uint32_t v = u32();
                    if (p == id) fourBytes = v;
                }
            }
        };
        if (level_ == 5) properties(h.sessionExpiry, 0x11, nullptr);
        h.clientId = text();
        if (will && level_ == 5) properties(h.willDelay, 0x18, &h.willProperties);
        return h;
    }
    // The protocol level the console spoke: 4 for 3.1.1, 5 for MQTT 5.
    int level() const { return level_; }
    bool v5() const { return level_ == 5; }

    // The next whole packet, or nullopt when the connection ended (see end()) or none came in
    // time; a packet still coming stays for the next call.
    std::optional<MqttPacket> read(ms timeout = ms(5000))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto p = whole()) return p;
            if (!fill(deadline)) return std::nullopt;
        }
    }
    // The packets until one of `type` (returned last), or all until the end or the timeout.
    std::vector<MqttPacket> readUntil(std::uint8_t type, ms timeout = ms(5000))
    {
        std::vector<MqttPacket> all;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto p = read(std::chrono::duration_cast<ms>(deadline - std::chrono::steady_clock::now()))) {
            all.push_back(*p);
            if (p->type == type) break;
        }
        return all;
    }
    Published published(const MqttPacket& p) const
    {
        Published m;
        m.qos = p.qos();
        m.retained = p.retained();
        std::size_t at = 0;
        const auto u16 = [&] {
            const int v = (p.body.at(at) << 8) | p.body.at(at + 1);
            at += 2;
            return v;
        };
        const int topicLength = u16();
        m.topic.assign(p.body.begin() + 2, p.body.begin() + 2 + topicLength);
        at += static_cast<std::size_t>(topicLength);
        if (m.qos > 0) m.id = u16();
        if (v5()) at += 1 + p.body.at(at); // properties: their length, short here
        m.payload.assign(p.body.begin() + static_cast<std::ptrdiff_t>(at), p.body.end());
        return m;
    }

    // Waits while the console does not read, at most ten seconds.
    void send(const std::vector<std::uint8_t>& bytes)
    {
        const auto deadline = std::chrono::steady_clock::now() + ms(10000);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(peer_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<std::size_t>(n);
            else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(peer_, deadline, POLLOUT)) continue;
            else throw std::runtime_error("the fake broker could not send");
        }
    }
    // As send(), but false instead of throwing once the console has gone.
    bool trySend(const std::vector<std::uint8_t>& bytes)
    {
        try {
            send(bytes);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    void connack(int code = 0) { send(v5() ? bytes({0x20, 3, 0, code, 0}) : bytes({0x20, 2, 0, code})); }
    // An MQTT 5 CONNACK accepting the console, with these properties (short: under 128 bytes).
    void connackWith(const std::vector<std::uint8_t>& properties)
    {
        std::vector<std::uint8_t> p = bytes({0x20, static_cast<int>(3 + properties.size()), 0, 0, static_cast<int>(properties.size())});
        p.insert(p.end(), properties.begin(), properties.end());
        send(p);
    }
    void connackWithMaximumPacketSize(std::uint32_t most)
    {
        connackWith(bytes({0x27, static_cast<int>(most >> 24), static_cast<int>((most >> 16) & 0xFF),
                           static_cast<int>((most >> 8) & 0xFF), static_cast<int>(most & 0xFF)}));
    }
    // An MQTT 5 DISCONNECT with its reason code and reason string.
    void disconnect(int reason, const std::string& words)
    {
        std::vector<std::uint8_t> p = bytes({0xE0, static_cast<int>(5 + words.size()), reason,
                                             static_cast<int>(3 + words.size()), 0x1F, 0, static_cast<int>(words.size())});
        p.insert(p.end(), words.begin(), words.end());
        send(p);
    }
    void puback(int id, int reason = 0)
    {
        if (v5()) send(bytes({0x40, 4, id >> 8, id & 0xFF, reason, 0}));
        else send(bytes({0x40, 2, id >> 8, id & 0xFF}));
    }
    // Acknowledges every QoS 1 PUBLISH among `packets`.
    void acknowledge(const std::vector<MqttPacket>& packets)
    {
        for (const MqttPacket& p : packets)
            if (p.type == MqttPacket::Publish && p.qos() == 1) puback(published(p).id);
    }
    static std::vector<std::uint8_t> pingresp() { return {0xD0, 0}; }
    // The head of a PUBLISH to the console of `length` bytes after its fixed header, the
    // rest of which the test sends as it likes.
    std::vector<std::uint8_t> publishHead(std::uint32_t length) const
    {
        std::vector<std::uint8_t> head{0x30};
        do {
            std::uint8_t b = length & 0x7F;
            length >>= 7;
            if (length) b |= 0x80;
            head.push_back(b);
        } while (length);
        const std::vector<std::uint8_t> rest = v5() ? bytes({0, 1, 'x', 0}) : bytes({0, 1, 'x'});
        head.insert(head.end(), rest.begin(), rest.end());
        return head;
    }

    // Reads until the console's side ends, at most `timeout`: how it ended.
    End waitForEnd(ms timeout = ms(5000))
    {
        while (read(timeout)) {
        }
        return end_;
    }
    End end() const { return end_; }
    // The broker's side closes, as a broker does after DISCONNECT.
    void hangUp()
    {
        if (peer_ >= 0) ::close(peer_);
        peer_ = -1;
        in_.clear();
    }

    static std::vector<std::uint8_t> bytes(std::initializer_list<int> values)
    {
        std::vector<std::uint8_t> out;
        for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
        return out;
    }

private:
    // Until `fd` is readable (or writable), within the deadline.
    bool waitFor(int fd, std::chrono::steady_clock::time_point deadline, short events = POLLIN)
    {
        for (;;) {
            const auto left = std::chrono::ceil<ms>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd, events, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(idle_ ? std::min<long long>(left, 2) : left));
            if (ready > 0) return true;
            if (ready < 0) return false;
            if (idle_) idle_();
        }
    }
    // The packet at the front of what came, taken.
    std::optional<MqttPacket> whole()
    {
        std::size_t length = 0, at = 1;
        for (int shift = 0;; shift += 7, ++at) {
            if (at >= in_.size() || shift > 21) return std::nullopt;
            length |= static_cast<std::size_t>(in_[at] & 0x7F) << shift;
            if (!(in_[at] & 0x80)) break;
        }
        if (in_.size() < at + 1 + length) return std::nullopt;
        MqttPacket p{static_cast<std::uint8_t>(in_[0] >> 4), static_cast<std::uint8_t>(in_[0] & 0x0F),
                     std::vector<std::uint8_t>(in_.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                               in_.begin() + static_cast<std::ptrdiff_t>(at + 1 + length))};
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
        return p;
    }
    // What comes next, within the deadline; false when nothing did, or the connection ended.
    bool fill(std::chrono::steady_clock::time_point deadline)
    {
        if (peer_ < 0 || !waitFor(peer_, deadline)) return false;
        std::uint8_t buffer[64 * 1024];
        const ssize_t n = ::recv(peer_, buffer, sizeof buffer, 0);
        if (n == 0) end_ = End::Closed;
        if (n < 0 && errno == ECONNRESET) end_ = End::Reset;
        if (n <= 0) return false;
        in_.insert(in_.end(), buffer, buffer + n);
        return true;
    }

    int fd_ = -1;
    int peer_ = -1;
    int port_ = 0;
    int level_ = 0;
    std::vector<std::uint8_t> connect_;
    End end_ = End::Open;
    std::vector<std::uint8_t> in_; // what came and is not read yet
    std::function<void()> idle_;
};
