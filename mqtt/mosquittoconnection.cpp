// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/mosquittoconnection.h"

#include "mqtt/passwordfile.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

namespace sub {
namespace {

using Clock = std::chrono::steady_clock;

// How long one round waits at most: libmosquitto's keep-alive wants a look now and then.
constexpr auto kLongestRound = std::chrono::milliseconds(1000);

int waitingBytes(int fd)
{
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

void cork(int fd, bool on)
{
    const int value = on ? 1 : 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// A loopback listener for libmosquitto's connect, taken once it is made.
class LoopbackListener {
public:
    LoopbackListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~LoopbackListener()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    // The connection from `client`'s socket; any other program that came first is turned away.
    int take(int client)
    {
        sockaddr_in theirs{};
        socklen_t length = sizeof theirs;
        if (::getsockname(client, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return -1;
        for (int tries = 0; tries < 8; ++tries) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) return -1;
            sockaddr_in peer{};
            length = sizeof peer;
            const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0 && sameAddress(peer, theirs)) return fd;
            if (fd >= 0) ::close(fd);
        }
        return -1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

void notify(int eventFd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(eventFd, &one, sizeof one);
}

bool taken(const pollfd& p)
{
    if (!(p.revents & POLLIN)) return false;
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(p.fd, &count, sizeof count);
    return true;
}

std::string libraryFailure(int rc)
{
    switch (rc) {
    case MOSQ_ERR_KEEPALIVE: return "the broker stopped answering";
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET: return "the broker broke the MQTT protocol";
    case MOSQ_ERR_ERRNO: return std::strerror(errno);
    default: return mosquitto_strerror(rc);
    }
}

} // namespace

MosquittoConnection::MosquittoConnection(const MqttSettings& settings, const MqttMessage& will)
    : host_(settings.address.host), port_(settings.address.port), user_(settings.address.user),
      password_(settings.password), will_(will)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mosquitto_lib_init(); });
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (settings.address.tls) {
        tls_ = TlsTrust::load(settings.caFile, setupProblem_);
        if (!tls_ && setupProblem_.empty()) setupProblem_ = "TLS could not be set up";
    }
}

MosquittoConnection::~MosquittoConnection()
{
    hangUp();
    if (password_) wipe(*password_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

void MosquittoConnection::wake()
{
    notify(wakeFd_);
}

void MosquittoConnection::stop()
{
    ending_ = true;
    notify(stopFd_);
}

BrokerConnection::Result MosquittoConnection::connect()
{
    if (!setupProblem_.empty()) return {Outcome::Away, setupProblem_};
    const auto deadline = Clock::now() + kAnswerWait;
    Result result = attempt(!speaks311_, deadline);
    // A 3.1.1 broker answers MQTT 5 with "unacceptable protocol version", which libmosquitto
    // reports as 5's Unsupported Protocol Version.
    if (!speaks311_ && result.outcome == Outcome::Refused && connack_ == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION) {
        speaks311_ = true;
        result = attempt(false, deadline);
    }
    return result;
}

BrokerConnection::Result MosquittoConnection::attempt(bool v5, Clock::time_point deadline)
{
    hangUp();
    failure_.reset();
    connack_.reset();
    guard_ = {};
    unacknowledged_.clear();
    acknowledged_.clear();
    const BrokerSocket::Interrupt interrupt{stopFd_, [this] { return ending_.load(); }};
    if (auto why = broker_.connect(host_, port_, tls_ ? &*tls_ : nullptr, deadline, interrupt))
        return {ending_ ? Outcome::Ended : Outcome::Away, *why};
    if (!startLibrary(v5)) {
        hangUp();
        return {Outcome::Away, "libmosquitto could not be set up"};
    }
    while (!connack_) {
        if (ending_) {
            hangUp();
            return {Outcome::Ended, "the console is ending"};
        }
        if (Clock::now() >= deadline) {
            hangUp();
            return {Outcome::Away, "no answer from the broker within the time allowed"};
        }
        if (pump(deadline, Listen::ToAll) == Pumped::Failed && !connack_) {
            const Result why = *failure_;
            hangUp();
            return why;
        }
    }
    if (*connack_ == 0) return {};
    const int code = *connack_;
    hangUp();
    return {Outcome::Refused, v5 ? mosquitto_reason_string(code) : mosquitto_connack_string(code)};
}

bool MosquittoConnection::startLibrary(bool v5)
{
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!mosq_) return false;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_connect_v5_callback_set(mosq_, [](mosquitto*, void* self, int rc, int, const mosquitto_property*) {
        static_cast<MosquittoConnection*>(self)->connack_ = rc;
    });
    // Called for QoS 0 too, once written: only the ids handed over with QoS 1 count.
    mosquitto_publish_v5_callback_set(mosq_, [](mosquitto*, void* self, int mid, int rc, const mosquitto_property*) {
        auto* c = static_cast<MosquittoConnection*>(self);
        if (c->unacknowledged_.erase(mid)) c->acknowledged_.push_back({mid, rc, mosquitto_reason_string(rc)});
    });
    mosquitto_will_set(mosq_, will_.topic.c_str(), static_cast<int>(will_.payload.size()), will_.payload.data(),
                       will_.qos, will_.retain);
    if (!user_.empty() || password_)
        mosquitto_username_pw_set(mosq_, user_.empty() ? nullptr : user_.c_str(),
                                  password_ ? password_->c_str() : nullptr);

    LoopbackListener listener;
    if (listener.port() == 0) return false;
    mosquitto_property* properties = nullptr;
    if (v5) mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, InboundGuard::kMaxPacketBytes);
    // To loopback, this connect is made at once; its CONNECT waits there for the relay.
    const int rc = mosquitto_connect_bind_v5(mosq_, "127.0.0.1", listener.port(), kKeepAliveSeconds, nullptr, properties);
    mosquitto_property_free_all(&properties);
    if (rc != MOSQ_ERR_SUCCESS) return false;
    libraryEnd_ = listener.take(mosquitto_socket(mosq_));
    return libraryEnd_ >= 0 && relayOut();
}

bool MosquittoConnection::failed(Outcome outcome, std::string why)
{
    if (!failure_) failure_ = Result{outcome, std::move(why)};
    return false;
}

// What libmosquitto wrote goes to the broker, the guard seeing what it asks for.
bool MosquittoConnection::relayOut()
{
    if (failure_) return false;
    std::uint8_t buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(libraryEnd_, buffer, sizeof buffer);
        if (n > 0) {
            guard_.sent({buffer, static_cast<std::size_t>(n)});
            if (!broker_.write({buffer, static_cast<std::size_t>(n)})) return failed(Outcome::Away, broker_.failure());
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // libmosquitto has closed its side: after the goodbye, or after a failure of its own.
        return failed(Outcome::Away, "libmosquitto closed the connection");
    }
}

// What the broker sent goes to libmosquitto, once the guard has seen it.
bool MosquittoConnection::relayIn()
{
    std::vector<std::uint8_t> in;
    const bool open = broker_.read(in);
    if (!in.empty()) {
        if (auto why = guard_.received(in)) return failed(Outcome::Misbehaved, *why);
        std::size_t written = 0;
        while (written < in.size()) {
            const ssize_t n = ::write(libraryEnd_, in.data() + written, in.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return failed(Outcome::Away, "libmosquitto could not take what the broker sent");
            written += static_cast<std::size_t>(n);
        }
        if (!libraryReads()) return false;
    }
    return open || failed(Outcome::Away, broker_.failure());
}

// libmosquitto reads what waits for it, and what it writes in answer goes on.
bool MosquittoConnection::libraryReads()
{
    for (int packets = 0; !failure_ && mosq_ && mosquitto_socket(mosq_) >= 0 &&
                          waitingBytes(mosquitto_socket(mosq_)) > 0 && packets < 10000;
         ++packets) {
        if (const int rc = mosquitto_loop_read(mosq_, 1); rc != MOSQ_ERR_SUCCESS)
            return failed(Outcome::Away, libraryFailure(rc));
    }
    return relayOut();
}

// One round: waits for traffic until `until` at most, carries it both ways, lets
// libmosquitto keep the connection alive. A byte written to one end of the loopback
// connection may reach the other a moment later: both ends are watched too. Listening to
// the console alone, it waits only for what goes to the broker.
MosquittoConnection::Pumped MosquittoConnection::pump(Clock::time_point until, Listen listen)
{
    if (failure_) return Pumped::Failed;
    if (!mosq_ || mosquitto_socket(mosq_) < 0) return failed(Outcome::Away, "not connected"), Pumped::Failed;
    const short fromBroker = listen == Listen::ToTheConsole ? 0 : POLLIN;
    const short wantsWrite = mosquitto_want_write(mosq_) ? POLLOUT : 0;
    pollfd fds[5] = {{stopFd_, POLLIN, 0},
                     {broker_.fd(), static_cast<short>(fromBroker | (broker_.wantsWrite() ? POLLOUT : 0)), 0},
                     {mosquitto_socket(mosq_), static_cast<short>(fromBroker | wantsWrite), 0},
                     {libraryEnd_, POLLIN, 0},
                     {listen == Listen::ToAllAndMessages ? wakeFd_ : -1, POLLIN, 0}};
    const auto round = std::min<Clock::time_point>(until, Clock::now() + kLongestRound);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(round - Clock::now()).count();
    if (::poll(fds, 5, static_cast<int>(std::max<long long>(wait, 0))) < 0 && errno != EINTR)
        return failed(Outcome::Away, std::strerror(errno)), Pumped::Failed;
    taken(fds[0]);
    const bool woken = taken(fds[4]);
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) relayIn();
    if (!failure_ && (fds[1].revents & POLLOUT) && !broker_.flush()) failed(Outcome::Away, broker_.failure());
    if (!failure_ && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) libraryReads();
    if (!failure_ && (fds[2].revents & POLLOUT)) {
        if (const int rc = mosquitto_loop_write(mosq_, 1); rc != MOSQ_ERR_SUCCESS) failed(Outcome::Away, libraryFailure(rc));
    }
    if (!failure_) {
        if (const int rc = mosquitto_loop_misc(mosq_); rc != MOSQ_ERR_SUCCESS) failed(Outcome::Away, libraryFailure(rc));
        relayOut();
    }
    if (failure_) return Pumped::Failed;
    return woken ? Pumped::Woken : Pumped::Quiet;
}

std::vector<int> MosquittoConnection::publish(std::span<const MqttMessage> messages)
{
    std::vector<int> ids;
    if (!mosq_ || failure_) return ids;
    // libmosquitto writes each message as it is handed over: corked, the batch crosses the
    // loopback connection as one segment, not one each.
    cork(mosquitto_socket(mosq_), true);
    for (const MqttMessage& m : messages) {
        int mid = 0;
        const int rc = mosquitto_publish_v5(mosq_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                            m.payload.data(), m.qos, m.retain, nullptr);
        if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_ERRNO) break;
        // One libmosquitto refuses itself (larger than the broker takes) is dropped, not kept.
        const bool kept = rc == MOSQ_ERR_SUCCESS && m.qos > 0;
        if (kept) unacknowledged_.insert(mid);
        ids.push_back(kept ? mid : 0);
    }
    cork(mosquitto_socket(mosq_), false);
    // The whole batch leaves in one write.
    relayOut();
    return ids;
}

BrokerConnection::Result MosquittoConnection::serve(std::chrono::milliseconds wait, bool wakeForMessages)
{
    const auto until = Clock::now() + wait;
    // A batch holds the next one off: what the broker answers meanwhile (the acknowledgements)
    // waits in the socket until the hold-off is over, so that the thread wakes once a batch.
    // Not so with more messages unacknowledged than a broker takes in flight at once (after
    // an outage): libmosquitto sends the next ones as the answers come.
    const auto listen = [&] {
        if (wakeForMessages) return Listen::ToAllAndMessages;
        return unacknowledged_.size() > kQuietInFlight ? Listen::ToAll : Listen::ToTheConsole;
    };
    Pumped pumped = Pumped::Quiet;
    do {
        pumped = pump(until, listen());
        if (pumped == Pumped::Failed || ending_ || (pumped == Pumped::Woken && wakeForMessages)) break;
    } while (Clock::now() < until);
    if (pumped != Pumped::Failed && !wakeForMessages) pumped = pump(Clock::now(), Listen::ToAll);
    if (pumped == Pumped::Failed) {
        const Result why = *failure_;
        hangUp();
        return why;
    }
    return {};
}

std::vector<BrokerConnection::Acknowledgement> MosquittoConnection::takeAcknowledgements()
{
    return std::exchange(acknowledged_, {});
}

void MosquittoConnection::close(std::chrono::milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    // What was handed over reaches the broker and is acknowledged; then the goodbye, and
    // once that is written the broker's own hang-up.
    while (mosq_ && !failure_ && (!unacknowledged_.empty() || mosquitto_want_write(mosq_) || broker_.wantsWrite()) &&
           Clock::now() < deadline) {
        if (pump(deadline, Listen::ToAll) == Pumped::Failed) break;
    }
    if (mosq_ && !failure_) {
        mosquitto_disconnect(mosq_);
        if (mosquitto_want_write(mosq_)) mosquitto_loop_write(mosq_, 1);
        relayOut();
        broker_.shutdown(deadline);
    }
    hangUp();
}

void MosquittoConnection::hangUp()
{
    if (mosq_) mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    if (libraryEnd_ >= 0) ::close(libraryEnd_);
    libraryEnd_ = -1;
    broker_.close();
}

} // namespace sub
