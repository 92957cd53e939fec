// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/mqttconnection.h"

#include "mqtt/passwordfile.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace sub {
namespace {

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

std::shared_ptr<const DeadlineClock> orMachineClock(std::shared_ptr<const DeadlineClock> clock)
{
    if (clock) return clock;
    return {std::shared_ptr<const DeadlineClock>(), &machineDeadlines()}; // not owned: it lives as long as the program
}

// Why the broker ended the connection, in its own words.
std::string disconnectReason(const Disconnect& d)
{
    std::string why = "the broker ended the connection";
    if (d.code != 0) why += ": " + reasonText(d.code);
    if (!d.reasonString.empty()) why += ": " + d.reasonString;
    if (!d.serverReference.empty()) why += " (it names another broker to use: " + d.serverReference + ")";
    return why;
}

} // namespace

MqttConnection::MqttConnection(const MqttSettings& settings, const MqttMessage& will, Outside outside)
    : host_(settings.address.host), port_(settings.address.port), user_(settings.address.user),
      password_(settings.password), will_{will.topic, will.payload, will.qos, will.retain, 0},
      chosenVersion_(settings.version), clock_(orMachineClock(std::move(outside.clock))),
      broker_(*clock_, outside.resolver ? std::move(outside.resolver) : BrokerSocket::Resolver(BrokerSocket::systemResolver))
{
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    speaks311_ = chosenVersion_ == MqttVersion::V311;
    if (settings.address.tls) {
        tls_ = TlsTrust::load(settings.caFile, setupProblem_);
        if (!tls_ && setupProblem_.empty()) setupProblem_ = "TLS could not be set up";
    }
}

MqttConnection::~MqttConnection()
{
    hangUp();
    if (password_) wipe(*password_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

void MqttConnection::wake()
{
    notify(wakeFd_);
}

void MqttConnection::stop()
{
    ending_ = true;
    notify(stopFd_);
}

void MqttConnection::rest(TimePoint until)
{
    while (!ending_ && clock().now() < until) {
        pollfd fds[1] = {{stopFd_, POLLIN, 0}};
        if (clock().pollUntil(fds, until) < 0) return;
        taken(fds[0]);
    }
}

BrokerConnection::Result MqttConnection::connect()
{
    if (!setupProblem_.empty()) return {Outcome::Away, setupProblem_};
    const MqttVersion first = speaks311_ ? MqttVersion::V311 : MqttVersion::V5;
    Result result = attempt(first);
    if (fallsBack(first, result)) {
        speaks311_ = true;
        result = attempt(MqttVersion::V311);
    }
    return result;
}

// A 3.1.1 broker answers an MQTT 5 CONNECT with 3.1.1's "unacceptable protocol version".
bool MqttConnection::fallsBack(MqttVersion tried, const Result& result) const
{
    return tried == MqttVersion::V5 && !chosenVersion_ && result.outcome == Outcome::Refused && session_.connack &&
           session_.connack->refusesVersion();
}

ConnectRequest MqttConnection::request(MqttVersion version) const
{
    ConnectRequest r;
    r.version = version;
    r.keepAliveSeconds = kKeepAliveSeconds;
    r.maxPacketBytes = InboundGuard::kMaxPacketBytes;
    r.will = will_;
    r.user = user_;
    if (password_) r.password = *password_;
    return r;
}

BrokerConnection::Result MqttConnection::attempt(MqttVersion version)
{
    hangUp();
    session_ = Session{};
    session_.version = version;
    const BrokerSocket::Interrupt interrupt{stopFd_, [this] { return ending_.load(); }};
    if (auto why = broker_.connect(host_, port_, tls_ ? &*tls_ : nullptr, interrupt))
        return {ending_ ? Outcome::Ended : Outcome::Away, *why};
    session_.lastHeard = clock().now();
    Bytes hello = connectPacket(request(version));
    send(hello);
    std::fill(hello.begin(), hello.end(), 0); // it holds the password
    const auto deadline = clock().now() + kAnswerWait;
    while (!session_.connack) {
        if (ending_) {
            hangUp();
            return {Outcome::Ended, "the console is ending"};
        }
        if (clock().now() >= deadline) {
            hangUp();
            return {Outcome::Away, "no answer from the broker within " +
                                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kAnswerWait).count()) + " s"};
        }
        // A broker that refuses may hang up with its answer.
        if (pump(deadline, Listen::ToAll) == Pumped::Failed && !session_.connack) {
            const Result why = *session_.failure;
            hangUp();
            return why;
        }
    }
    const Connack& c = *session_.connack;
    if (!c.accepted()) {
        hangUp();
        return {Outcome::Refused, c.refusal()};
    }
    if (session_.failure) {
        const Result why = *session_.failure;
        hangUp();
        return why;
    }
    session_.accepted = true;
    session_.limits = c.limits;
    if (c.serverKeepAliveSeconds) session_.keepAlive = std::chrono::seconds(*c.serverKeepAliveSeconds);
    return {};
}

bool MqttConnection::failed(Outcome outcome, std::string why)
{
    if (!session_.failure) session_.failure = Result{outcome, std::move(why)};
    return false;
}

void MqttConnection::dropBroker(const std::string& why, ReasonCode code)
{
    if (session_.failure) return;
    // Before its CONNACK, or over 3.1.1, a client has no words for it: it just hangs up.
    if (session_.accepted && session_.version == MqttVersion::V5)
        broker_.write(disconnectPacket(MqttVersion::V5, code, why, session_.limits.maxPacketBytes));
    failed(Outcome::Misbehaved, why);
}

bool MqttConnection::send(const Bytes& bytes)
{
    if (session_.failure) return false;
    session_.guard.sent(bytes);
    session_.lastSent = clock().now();
    return broker_.write(bytes) || failed(Outcome::Away, broker_.failure());
}

std::uint16_t MqttConnection::nextId()
{
    do {
        if (++session_.lastId == 0) session_.lastId = 1;
    } while (session_.unacknowledged.count(session_.lastId));
    return session_.lastId;
}

std::vector<int> MqttConnection::publish(std::span<const MqttMessage> messages)
{
    std::vector<int> ids;
    if (!session_.accepted || session_.failure) return ids;
    const BrokerLimits& limits = session_.limits;
    const MqttVersion version = session_.version;
    // The whole batch leaves in one write.
    Bytes batch;
    for (const MqttMessage& m : messages) {
        const int qos = std::min(m.qos, limits.maximumQos);
        std::string_view payload = m.payload;
        if (publishPacketSize(m.topic, payload, qos, version) > limits.maxPacketBytes && !m.shortPayload.empty())
            payload = m.shortPayload;
        if (publishPacketSize(m.topic, payload, qos, version) > limits.maxPacketBytes) {
            ids.push_back(kTooLarge);
            continue;
        }
        const std::uint16_t id = qos > 0 ? nextId() : 0;
        Bytes packet = publishPacket(m.topic, payload, qos, m.retain && limits.retainAvailable, id, version);
        if (qos > 0 && (!session_.held.empty() || sentUnacknowledged() >= limits.receiveMaximum))
            session_.held.emplace_back(id, std::move(packet));
        else
            batch.insert(batch.end(), packet.begin(), packet.end());
        if (qos > 0) session_.unacknowledged.insert(id);
        ids.push_back(id);
    }
    if (!batch.empty()) send(batch);
    return ids;
}

void MqttConnection::sendHeld()
{
    Bytes batch;
    while (!session_.held.empty() && sentUnacknowledged() < session_.limits.receiveMaximum) {
        const Bytes& packet = session_.held.front().second;
        batch.insert(batch.end(), packet.begin(), packet.end());
        session_.held.pop_front();
    }
    if (!batch.empty()) send(batch);
}

void MqttConnection::acknowledged(const Puback& answer)
{
    const bool held = std::any_of(session_.held.begin(), session_.held.end(),
                                  [&](const auto& h) { return h.first == answer.id; });
    if (held || !session_.unacknowledged.erase(answer.id)) {
        dropBroker("it acknowledged a message the console never sent (packet id " + std::to_string(answer.id) + ")",
                   ReasonCode::ProtocolError);
        return;
    }
    session_.acknowledged.push_back({answer.id, answer.code, reasonName(answer.code), answer.reasonString});
    sendHeld();
}

void MqttConnection::take(const InboundGuard::Packet& packet)
{
    std::string error;
    const MqttVersion version = session_.version;
    switch (packet.type) {
    case PacketType::Connack:
        if (session_.connack) return; // a second one: the guard counts it among the unasked
        if (auto c = readConnack(packet.body, version, error)) session_.connack = std::move(*c);
        else dropBroker("it sent " + error, ReasonCode::MalformedPacket);
        return;
    case PacketType::Puback:
        if (auto a = readPuback(packet.body, version, error)) acknowledged(*a);
        else dropBroker("it sent " + error, ReasonCode::MalformedPacket);
        return;
    case PacketType::Pingresp: session_.pingSent.reset(); return;
    case PacketType::Disconnect:
        if (auto d = readDisconnect(packet.body, version, error)) failed(Outcome::Away, disconnectReason(*d));
        else failed(Outcome::Away, "the broker ended the connection with " + error);
        return;
    default: return; // an answer to nothing the guard forgives
    }
}

void MqttConnection::readBroker()
{
    std::vector<std::uint8_t> in;
    const bool open = broker_.read(in);
    if (!in.empty()) {
        session_.lastHeard = clock().now();
        std::vector<InboundGuard::Packet> packets;
        const auto verdict = session_.guard.received(in, packets);
        for (const InboundGuard::Packet& p : packets) {
            if (session_.failure) break;
            take(p);
        }
        if (verdict) dropBroker(*verdict, session_.guard.verdictCode());
    }
    if (!open) failed(Outcome::Away, broker_.failure());
}

MqttConnection::TimePoint MqttConnection::keepAliveDue() const
{
    if (!session_.accepted || session_.keepAlive.count() == 0) return TimePoint::max();
    if (session_.pingSent) return *session_.pingSent + session_.keepAlive;
    return std::min(session_.lastSent, session_.lastHeard) + session_.keepAlive;
}

// A PINGREQ once nothing has gone either way for the keep-alive, as the broker expects; no
// answer to it within the keep-alive is a broker that has stopped answering.
void MqttConnection::keepAlive()
{
    if (session_.failure || clock().now() < keepAliveDue()) return;
    if (session_.pingSent) {
        failed(Outcome::Away, "the broker stopped answering (no answer to a keep-alive within " +
                                  std::to_string(session_.keepAlive.count()) + " s)");
        return;
    }
    send(pingreqPacket());
    session_.pingSent = clock().now();
}

// One round: waits for traffic until `until` at most (or the keep-alive), and carries it
// both ways. Listening to the console alone, it waits only for what goes to the broker.
MqttConnection::Pumped MqttConnection::pump(TimePoint until, Listen listen)
{
    if (session_.failure) return Pumped::Failed;
    if (broker_.fd() < 0) return failed(Outcome::Away, "not connected"), Pumped::Failed;
    const short fromBroker = listen == Listen::ToTheConsole ? 0 : POLLIN;
    pollfd fds[3] = {{stopFd_, POLLIN, 0},
                     {broker_.fd(), static_cast<short>(fromBroker | (broker_.wantsWrite() ? POLLOUT : 0)), 0},
                     {listen == Listen::ToAllAndMessages ? wakeFd_ : -1, POLLIN, 0}};
    if (clock().pollUntil(fds, std::min(until, keepAliveDue())) < 0)
        return failed(Outcome::Away, std::strerror(errno)), Pumped::Failed;
    taken(fds[0]);
    const bool woken = taken(fds[2]);
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) readBroker();
    if (!session_.failure && (fds[1].revents & POLLOUT) && !broker_.flush()) failed(Outcome::Away, broker_.failure());
    keepAlive();
    if (session_.failure) return Pumped::Failed;
    return woken ? Pumped::Woken : Pumped::Quiet;
}

BrokerConnection::Result MqttConnection::serve(std::chrono::milliseconds wait, bool wakeForMessages)
{
    const auto until = clock().now() + wait;
    // A batch holds the next one off: what the broker answers meanwhile (the acknowledgements)
    // waits in the socket until the hold-off is over, so that the thread wakes once a batch.
    // Not so while messages are held for the broker's Receive Maximum (after an outage): they
    // go as the answers come.
    const auto listen = [&] {
        if (wakeForMessages) return Listen::ToAllAndMessages;
        return session_.held.empty() ? Listen::ToTheConsole : Listen::ToAll;
    };
    Pumped pumped = Pumped::Quiet;
    do {
        pumped = pump(until, listen());
        if (pumped == Pumped::Failed || ending_ || (pumped == Pumped::Woken && wakeForMessages)) break;
    } while (clock().now() < until);
    if (pumped != Pumped::Failed && !wakeForMessages) pumped = pump(clock().now(), Listen::ToAll);
    if (pumped == Pumped::Failed) {
        const Result why = *session_.failure;
        hangUp();
        return why;
    }
    return {};
}

std::vector<BrokerConnection::Acknowledgement> MqttConnection::takeAcknowledgements()
{
    return std::exchange(session_.acknowledged, {});
}

void MqttConnection::close(std::chrono::milliseconds wait)
{
    const auto deadline = clock().now() + wait;
    // What was handed over reaches the broker and is acknowledged; then the goodbye, and
    // once that is written the broker's own hang-up.
    while (session_.accepted && !session_.failure && (!session_.unacknowledged.empty() || broker_.wantsWrite()) &&
           clock().now() < deadline) {
        if (pump(deadline, Listen::ToAll) == Pumped::Failed) break;
    }
    if (session_.accepted && !session_.failure && send(disconnectPacket(session_.version))) broker_.shutdown(deadline);
    hangUp();
}

void MqttConnection::hangUp()
{
    session_.accepted = false;
    // A broker dropped for what it sent gets the DISCONNECT that says why, and what it sent
    // meanwhile is read away, so that the connection ends cleanly rather than in a reset.
    if (session_.failure && session_.failure->outcome == Outcome::Misbehaved) broker_.shutdown(clock().now());
    broker_.close();
}

} // namespace sub
