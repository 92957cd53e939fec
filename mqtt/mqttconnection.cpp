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
std::string disconnectReason(const Disconnect& d, const std::string& clientId)
{
    std::string why = "the broker ended the connection";
    if (d.code != 0) why += ": " + reasonText(d.code);
    if (d.code == static_cast<std::uint8_t>(ReasonCode::SessionTakenOver))
        why += " by another client with the console's client id " + clientId +
               " (another console on the same prefix? --mqtt-client-id gives each its own)";
    if (!d.reasonString.empty()) why += ": " + d.reasonString;
    if (!d.serverReference.empty()) why += " (it names another broker to use: " + d.serverReference + ")";
    return why;
}

// The payload with the connection's number as the last member of its JSON object.
std::string withConnection(std::string_view json, std::uint64_t number)
{
    const std::size_t end = json.rfind('}');
    if (end == std::string_view::npos) return std::string(json);
    const bool empty = json.find_last_not_of(" \t\n", end - 1) == json.find('{');
    return std::string(json.substr(0, end)) + (empty ? "" : ",") + "\"connection\":" + std::to_string(number) +
           std::string(json.substr(end));
}

} // namespace

MqttConnection::MqttConnection(const MqttSettings& settings, const MqttMessage& will, Outside outside)
    : clientId_(settings.clientId.empty() ? settings.address.prefix : settings.clientId),
      willDelaySeconds_(settings.willDelaySeconds), user_(settings.address.user),
      password_(settings.password), will_{will.topic, will.payload, will.qos, will.retain, 0},
      chosenVersion_(settings.version), clock_(orMachineClock(std::move(outside.clock))),
      broker_(*clock_, outside.resolver ? std::move(outside.resolver) : BrokerSocket::Resolver(BrokerSocket::systemResolver))
{
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    for (const BrokerEndpoint& e : endpoints(settings.address)) endpoints_.push_back({e});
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
    // A connection lost makes way for the next address: the one it was on may be the one gone.
    if (std::exchange(lostOne_, false)) current_ = (current_ + 1) % endpoints_.size();
    std::string reasons;
    Result result;
    for (std::size_t tried = 0; tried < endpoints_.size(); ++tried) {
        Endpoint& endpoint = endpoints_[current_];
        result = connectTo(endpoint);
        if (result.outcome == Outcome::Up || result.outcome == Outcome::Ended) return result;
        if (endpoints_.size() > 1) reasons += (reasons.empty() ? "" : "; ") + brokerName(endpoint.address) + ": " + result.reason;
        current_ = (current_ + 1) % endpoints_.size();
    }
    if (endpoints_.size() > 1) result.reason = reasons;
    return result;
}

BrokerConnection::Result MqttConnection::connectTo(Endpoint& endpoint)
{
    const MqttVersion first = chosenVersion_.value_or(endpoint.refuses5 ? MqttVersion::V311 : MqttVersion::V5);
    Result result = attempt(endpoint.address, first);
    // An MQTT 5 answer, whatever it says but a refusal of the version, is a broker that speaks it.
    if (first == MqttVersion::V5 && session_.connack && !session_.connack->in311 && !session_.connack->refusesVersion())
        endpoint.spoke5 = true;
    if (fallsBack(first, result, endpoint)) {
        // A refusal of the version holds for good; a hang-up only for this attempt (see fallsBack).
        if (!session_.closedUnanswered) endpoint.refuses5 = true;
        result = attempt(endpoint.address, MqttVersion::V311);
    }
    if (result.outcome == Outcome::Up) {
        lostOne_ = true;
        if (session_.version == MqttVersion::V5) sessionBegun_ = true;
    }
    return result;
}

// A 3.1.1 broker answers an MQTT 5 CONNECT with 3.1.1's "unacceptable protocol version", or
// (RabbitMQ 3.10) hangs up on it unanswered. A broker that has accepted MQTT 5 and hangs up
// is one restarting, not one that cannot speak it; and one that hung up once may speak it
// the next time, so that a hang-up is tried in 3.1.1 for that attempt alone.
bool MqttConnection::fallsBack(MqttVersion tried, const Result& result, const Endpoint& endpoint) const
{
    if (tried != MqttVersion::V5 || chosenVersion_) return false;
    if (result.outcome == Outcome::Refused) return session_.connack && session_.connack->refusesVersion();
    return result.outcome == Outcome::Away && session_.closedUnanswered && !endpoint.spoke5;
}

ConnectRequest MqttConnection::request(MqttVersion version) const
{
    ConnectRequest r;
    r.version = version;
    r.clientId = clientId_;
    r.keepAliveSeconds = kKeepAliveSeconds;
    r.maxPacketBytes = InboundGuard::kMaxPacketBytes;
    r.will = will_;
    if (version == MqttVersion::V5) {
        // The first connection of the run starts afresh: a session left by a console that
        // vanished ends, and its will goes, as it should. The later ones continue the run's.
        r.cleanStart = !sessionBegun_;
        r.sessionExpirySeconds = willDelaySeconds_;
        r.will->delaySeconds = willDelaySeconds_;
        r.will->userProperties = {{"run", runId_}, {"connection", std::to_string(connections_)}};
    }
    r.user = user_;
    if (password_) r.password = *password_;
    return r;
}

BrokerConnection::Result MqttConnection::attempt(const BrokerEndpoint& endpoint, MqttVersion version)
{
    hangUp();
    session_ = Session{};
    session_.version = version;
    const BrokerSocket::Interrupt interrupt{stopFd_, [this] { return ending_.load(); }};
    if (auto why = broker_.connect(endpoint.host, endpoint.port, tls_ ? &*tls_ : nullptr, interrupt))
        return {ending_ ? Outcome::Ended : Outcome::Away, *why};
    session_.lastHeard = clock().now();
    ++connections_;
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
            session_.closedUnanswered = why.outcome == Outcome::Away;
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
        std::string full = m.numbered ? withConnection(m.payload, connections_) : std::string();
        std::string brief = m.numbered && !m.shortPayload.empty() ? withConnection(m.shortPayload, connections_) : std::string();
        std::string_view payload = m.numbered ? std::string_view(full) : std::string_view(m.payload);
        if (publishPacketSize(m.topic, payload, qos, version) > limits.maxPacketBytes && !m.shortPayload.empty())
            payload = m.numbered ? std::string_view(brief) : std::string_view(m.shortPayload);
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
    session_.acknowledged.push_back({answer.id, answer.code, answer.reasonString});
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
        if (auto d = readDisconnect(packet.body, version, error)) failed(Outcome::Away, disconnectReason(*d, clientId_));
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
    // The run's session ends with it: the broker need not keep it.
    const auto expiry = session_.version == MqttVersion::V5 ? std::optional<std::uint32_t>(0) : std::nullopt;
    if (session_.accepted && !session_.failure &&
        send(disconnectPacket(session_.version, ReasonCode::Success, {}, session_.limits.maxPacketBytes, expiry)))
        broker_.shutdown(deadline);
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
