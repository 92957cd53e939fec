// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/packets.h"

#include <cstdio>
#include <utility>

namespace sub {
namespace {

// MQTT 5's property identifiers, as far as these packets carry them.
enum Property : std::uint8_t {
    // Each identifier is below 0x80, so its variable-length form is a single byte and the packets
    // here write it with byte(). They are also below 64, which lets readProperties keep one bit
    // for each in a 64-bit mask.
    kPayloadFormat = 0x01, kMessageExpiry = 0x02, kContentType = 0x03, kResponseTopic = 0x08, kCorrelationData = 0x09,
    kSubscriptionId = 0x0B, kSessionExpiry = 0x11, kAssignedClientId = 0x12, kServerKeepAlive = 0x13,
    kAuthenticationMethod = 0x15, kAuthenticationData = 0x16, kRequestProblemInformation = 0x17, kWillDelay = 0x18,
    kRequestResponseInformation = 0x19, kResponseInformation = 0x1A, kServerReference = 0x1C, kReasonString = 0x1F,
    kReceiveMaximum = 0x21, kTopicAliasMaximum = 0x22, kTopicAlias = 0x23, kMaximumQos = 0x24, kRetainAvailable = 0x25,
    kUserProperty = 0x26, kMaximumPacketSize = 0x27, kWildcardSubscriptionAvailable = 0x28,
    kSubscriptionIdAvailable = 0x29, kSharedSubscriptionAvailable = 0x2A
};

// How each property's value is written.
enum class Form { Byte, TwoBytes, FourBytes, Variable, Text, Binary, TextPair, Unknown };

Form formOf(std::uint32_t id)
{
    // An identifier added to Property needs its form here too. A property carries no length of its
    // own, so one of unknown form cannot be skipped, and readProperties gives up on the packet.
    switch (id) {
    case kPayloadFormat: case kRequestProblemInformation: case kRequestResponseInformation: case kMaximumQos:
    case kRetainAvailable: case kWildcardSubscriptionAvailable: case kSubscriptionIdAvailable:
    case kSharedSubscriptionAvailable: return Form::Byte;
    case kServerKeepAlive: case kReceiveMaximum: case kTopicAliasMaximum: case kTopicAlias: return Form::TwoBytes;
    case kMessageExpiry: case kSessionExpiry: case kWillDelay: case kMaximumPacketSize: return Form::FourBytes;
    case kSubscriptionId: return Form::Variable;
    case kContentType: case kResponseTopic: case kAssignedClientId: case kAuthenticationMethod:
    case kResponseInformation: case kServerReference: case kReasonString: return Form::Text;
    case kCorrelationData: case kAuthenticationData: return Form::Binary;
    case kUserProperty: return Form::TextPair;
    default: return Form::Unknown;
    }
}

constexpr std::uint32_t kLargestVariable = 268'435'455; // four bytes of seven bits

// Appends MQTT's encodings to `out`. A part whose length goes before it, such as a body or a block
// of properties, is built in a Writer of its own first, because the length field itself takes one
// to four bytes.
class Writer {
public:
    void byte(std::uint8_t b) { out.push_back(b); }
    void twoBytes(std::uint16_t v)
    {
        // The high byte goes first, as MQTT wants it on any machine: 0x1234 becomes 0x12, 0x34.
        byte(static_cast<std::uint8_t>(v >> 8));
        byte(static_cast<std::uint8_t>(v));
    }
    void fourBytes(std::uint32_t v)
    {
        twoBytes(static_cast<std::uint16_t>(v >> 16));
        twoBytes(static_cast<std::uint16_t>(v));
    }
    void variable(std::size_t n)
    {
        // Seven bits at a time, the lowest first, with the top bit set while more follow: 321 is 2
        // * 128 + 65, so it becomes 0xC1, 0x02. The test comes last so that 0 still writes its one
        // byte.
        do {
            std::uint8_t b = n & 0x7F;
            n >>= 7;
            if (n) b |= 0x80;
            byte(b);
        } while (n);
    }
    // A string or binary data: two bytes of length, then the bytes.
    void text(std::string_view s)
    {
        // The length field holds at most 65535, so a longer string has to be cut or refused before
        // it comes here, as disconnectPacket cuts its reason.
        twoBytes(static_cast<std::uint16_t>(s.size()));
        raw(s);
    }
    void raw(std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
    void raw(std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
    // Properties: their length, then them.
    void properties(const Writer& p)
    {
        variable(p.out.size());
        raw(p.out);
    }

    Bytes out;
};

Bytes packet(std::uint8_t first, const Bytes& body)
{
    // The length counts the body alone, neither the first byte nor the length field, so the body
    // has to be complete before this is called.
    Writer w;
    w.byte(first);
    w.variable(body.size());
    w.raw(body);
    // A member of a local is not moved by a plain return; without std::move the whole packet would
    // be copied.
    return std::move(w.out);
}

// Reads a body, every length checked; the first problem stays.
class Reader {
public:
    // Only a view is kept, here and in the readers that part() makes, so the bytes must outlive
    // them all.
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    bool atEnd() const { return at_ == bytes_.size(); }
    std::size_t left() const { return bytes_.size() - at_; }
    void fail(std::string why)
    {
        if (error_.empty()) error_ = std::move(why);
        // Jumping to the end makes each later read fail too, and ends loops that run until
        // atEnd(). A caller can so read several fields in a row and ask ok() once.
        at_ = bytes_.size();
    }

    std::uint8_t byte()
    {
        // The 0 only fills the place of a byte that was not there; ok() alone tells it from a 0
        // that was read.
        if (left() < 1) return fail("it ends early"), 0;
        return bytes_[at_++];
    }
    std::uint16_t twoBytes()
    {
        // Read in a statement of its own, since C++ leaves open which operand of | is evaluated
        // first, and two calls in one expression could swap the bytes.
        const std::uint16_t high = byte();
        return static_cast<std::uint16_t>((high << 8) | byte());
    }
    std::uint32_t fourBytes()
    {
        const std::uint32_t high = twoBytes();
        return (high << 16) | twoBytes();
    }
    std::uint32_t variable()
    {
        std::uint32_t n = 0;
        // The shifts are 0, 7, 14 and 21, so 0xC1, 0x02 gives 65 + (2 << 7) = 321. A fourth byte
        // that still announces another one leaves the loop and is an error. Where the bytes run
        // out, byte() gives 0 and the loop returns, with the failure already noted.
        for (int shift = 0; shift < 28; shift += 7) {
            const std::uint8_t b = byte();
            n |= static_cast<std::uint32_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return n;
        }
        return fail("a variable length of more than four bytes"), 0;
    }
    std::string text()
    {
        const std::size_t length = twoBytes();
        // Compared with what is left before anything is copied. If the length itself was cut
        // short, nothing is left, and the first error stands.
        if (length > left()) return fail("a string runs past its end"), std::string();
        std::string s(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                      bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + length));
        at_ += length;
        return s;
    }
    // The next `length` bytes as a reader of their own.
    Reader part(std::size_t length)
    {
        // The failure is noted in this reader, while the empty one returned looks fine and at its
        // end; the caller has to check the outer reader as well.
        if (length > left()) return fail("its properties run past its end"), Reader({});
        Reader r(bytes_.subspan(at_, length));
        // This reader now stands behind the part, however much of it is read later.
        at_ += length;
        return r;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    std::string error_;
};

// A property's value, whichever its form.
struct Value {
    // Filled for the four number forms, as `text` is for strings and binary data. A user property
    // is read past and leaves both at their defaults.
    std::uint32_t number = 0;
    std::string text;
};

// Reads the properties that follow, handing each to `take`, which returns false for one that
// may not be in this packet or has a value no broker may give. A property twice (but a user
// property) is a protocol error, as is one the standard does not know.
template <typename Take>
void readProperties(Reader& body, const char* packet, Take take)
{
    // Bounded by the block's own length, so that a value with a false length cannot reach into the
    // fields behind the properties.
    Reader r = body.part(body.variable());
    // One bit for each identifier: Receive Maximum, 0x21, is bit 33, beyond what 32 bits would
    // hold.
    std::uint64_t seen = 0;
    while (r.ok() && !r.atEnd()) {
        const std::uint32_t id = r.variable();
        Value v;
        switch (formOf(id)) {
        case Form::Byte: v.number = r.byte(); break;
        case Form::TwoBytes: v.number = r.twoBytes(); break;
        case Form::FourBytes: v.number = r.fourBytes(); break;
        case Form::Variable: v.number = r.variable(); break;
        case Form::Text:
        case Form::Binary: v.text = r.text(); break;
        case Form::TextPair:
            r.text();
            r.text();
            break;
        case Form::Unknown: return body.fail("its " + std::string(packet) + " has an unknown property " + std::to_string(id));
        }
        // Checked before `take` is called, which would otherwise judge the 0 or empty text of a
        // failed read as if the broker had sent it.
        if (!r.ok()) break;
        if (id != kUserProperty && id < 64) {
            if (seen & (std::uint64_t{1} << id))
                return body.fail("its " + std::string(packet) + " has property " + std::to_string(id) + " twice");
            seen |= std::uint64_t{1} << id;
        }
        if (!take(id, v)) {
            char name[8];
            std::snprintf(name, sizeof name, "0x%02X", static_cast<unsigned>(id));
            return body.fail("its " + std::string(packet) + " has property " + name + " with a value it may not have");
        }
    }
    // `r` keeps its errors to itself and `body` has already moved past the block, so without this
    // a broken property would go unnoticed.
    if (!r.ok()) body.fail(r.error());
}

std::string withReason(std::string text, const std::string& reasonString)
{
    return reasonString.empty() ? text : text + ": " + reasonString;
}

// What was read of a `packet`, once nothing is left of its body; nullopt, with the reason in
// `error`, when it is malformed.
template <typename Read>
std::optional<Read> whole(Reader& r, Read read, const char* packet, std::string& error)
{
    if (r.ok() && !r.atEnd()) r.fail("it is longer than it says");
    if (r.ok()) return read;
    error = "a malformed " + std::string(packet) + " (" + r.error() + ")";
    return std::nullopt;
}

} // namespace

std::string_view packetName(PacketType type)
{
    // The position is the packet type's number on the wire, 0 to 15, so the order must stay and
    // the unused types keep their places.
    static constexpr std::string_view kNames[] = {"reserved",  "CONNECT",  "CONNACK",  "PUBLISH", "PUBACK",
                                                  "PUBREC",    "PUBREL",   "PUBCOMP",  "SUBSCRIBE", "SUBACK",
                                                  "UNSUBSCRIBE", "UNSUBACK", "PINGREQ", "PINGRESP", "DISCONNECT",
                                                  "AUTH"};
    const auto i = static_cast<std::size_t>(type);
    return i < std::size(kNames) ? kNames[i] : "malformed packet";
}

std::string reasonName(std::uint8_t code)
{
    switch (code) {
    case 0x00: return "Success";
    case 0x04: return "Disconnect with Will Message";
    case 0x10: return "No matching subscribers";
    case 0x80: return "Unspecified error";
    case 0x81: return "Malformed Packet";
    case 0x82: return "Protocol Error";
    case 0x83: return "Implementation specific error";
    case 0x84: return "Unsupported Protocol Version";
    case 0x85: return "Client Identifier not valid";
    case 0x86: return "Bad User Name or Password";
    case 0x87: return "Not authorized";
    case 0x88: return "Server unavailable";
    case 0x89: return "Server busy";
    case 0x8A: return "Banned";
    case 0x8B: return "Server shutting down";
    case 0x8C: return "Bad authentication method";
    case 0x8D: return "Keep Alive timeout";
    case 0x8E: return "Session taken over";
    case 0x8F: return "Topic Filter invalid";
    case 0x90: return "Topic Name invalid";
    case 0x91: return "Packet Identifier in use";
    case 0x92: return "Packet Identifier not found";
    case 0x93: return "Receive Maximum exceeded";
    case 0x94: return "Topic Alias invalid";
    case 0x95: return "Packet too large";
    case 0x96: return "Message rate too high";
    case 0x97: return "Quota exceeded";
    case 0x98: return "Administrative action";
    case 0x99: return "Payload format invalid";
    case 0x9A: return "Retain not supported";
    case 0x9B: return "QoS not supported";
    case 0x9C: return "Use another server";
    case 0x9D: return "Server moved";
    case 0x9E: return "Shared Subscriptions not supported";
    case 0x9F: return "Connection rate exceeded";
    case 0xA0: return "Maximum connect time";
    case 0xA1: return "Subscription Identifiers not supported";
    case 0xA2: return "Wildcard Subscriptions not supported";
    default: break;
    }
    // A code without a name still gets a text. The longest, such as "reason code 0xC0", takes 16
    // characters and the closing null.
    char name[24];
    std::snprintf(name, sizeof name, "reason code 0x%02X", code);
    return name;
}

std::string reasonText(std::uint8_t code)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", code);
    // The number stands beside the name, as in "Not authorized (0x87)"; a code without a name
    // shows it twice, "reason code 0xC0 (0xC0)".
    return reasonName(code) + " (" + hex + ")";
}

Bytes connectPacket(const ConnectRequest& request)
{
    const bool v5 = request.version == MqttVersion::V5;
    Writer body;
    body.text("MQTT");
    // The enumerator's value goes out as it is, so it has to be MQTT's protocol level: 4 for
    // 3.1.1, 5 for MQTT 5.
    body.byte(static_cast<std::uint8_t>(request.version));
    // The flags are the broker's only way to know which fields follow the client id, so each
    // condition here must match the one that writes the field below. A clean start with a retained
    // QoS 1 will gives 0x02 | 0x04 | 0x08 | 0x20 = 0x2E; a user and a password make it 0xEE.
    std::uint8_t flags = request.cleanStart ? 0x02 : 0;
    if (request.will) {
        flags |= static_cast<std::uint8_t>(0x04 | (request.will->qos << 3) | (request.will->retain ? 0x20 : 0));
    }
    if (!request.user.empty()) flags |= 0x80;
    if (request.password) flags |= 0x40;
    body.byte(flags);
    body.twoBytes(request.keepAliveSeconds);
    if (v5) {
        Writer properties;
        // Left out, it means 0 to the broker: the session ends with the connection.
        if (request.sessionExpirySeconds > 0) {
            properties.byte(kSessionExpiry);
            properties.fourBytes(request.sessionExpirySeconds);
        }
        // A maximum of 0 is a protocol error in MQTT 5, so no limit is told by leaving the
        // property out.
        if (request.maxPacketBytes > 0) {
            properties.byte(kMaximumPacketSize);
            properties.fourBytes(request.maxPacketBytes);
        }
        body.properties(properties);
    }
    // The order from here on is fixed by MQTT: client id, will properties, will topic, will
    // payload, user, password.
    body.text(request.clientId);
    if (request.will) {
        // A 3.1.1 will has no properties, so its delay and user properties are not sent there.
        if (v5) {
            Writer properties;
            if (request.will->delaySeconds > 0) {
                properties.byte(kWillDelay);
                properties.fourBytes(request.will->delaySeconds);
            }
            for (const auto& [name, value] : request.will->userProperties) {
                properties.byte(kUserProperty);
                properties.text(name);
                properties.text(value);
            }
            body.properties(properties);
        }
        body.text(request.will->topic);
        // Unlike the payload of a PUBLISH, this one carries a length, as more fields may follow
        // it.
        body.text(request.will->payload);
    }
    if (!request.user.empty()) body.text(request.user);
    if (request.password) body.text(*request.password);
    Bytes out = packet(static_cast<std::uint8_t>(PacketType::Connect) << 4, body.out);
    std::fill(body.out.begin(), body.out.end(), 0); // it held the password
    return out;
}

bool Connack::refusesVersion() const
{
    // The two versions number their refusals differently: 1 is 3.1.1's unacceptable protocol
    // version, while MQTT 5 says 0x84.
    return in311 ? code == 0x01 : code == static_cast<std::uint8_t>(ReasonCode::UnsupportedProtocolVersion);
}

std::string Connack::refusal() const
{
    if (!in311) return withReason(reasonText(code), reasonString);
    static constexpr const char* kReturnCodes[] = {"accepted", "unacceptable protocol version", "identifier rejected",
                                                   "server unavailable", "bad user name or password", "not authorized"};
    // Code 5 reads "Connection Refused, not authorized (5)"; one beyond the table, such as 9,
    // reads "return code 9 (9)".
    const std::string name = code < std::size(kReturnCodes) ? kReturnCodes[code] : "return code " + std::to_string(code);
    return "Connection Refused, " + name + " (" + std::to_string(code) + ")";
}

std::optional<Connack> readConnack(std::span<const std::uint8_t> body, MqttVersion version, std::string& error)
{
    Reader r(body);
    Connack c;
    const std::uint8_t flags = r.byte();
    c.code = r.byte();
    if (r.ok() && (flags & 0xFE) != 0) r.fail("its CONNACK has flags that are reserved");
    c.sessionPresent = flags & 0x01;
    // A 3.1.1 broker answers an MQTT 5 CONNECT with the two bytes of its own CONNACK.
    c.in311 = version == MqttVersion::V311 || (r.ok() && r.atEnd());
    // An MQTT 5 CONNACK has at least a property length behind its first two bytes, be it 0, so
    // this is skipped only for the 3.1.1 form. Bytes left over in a 3.1.1 answer are refused by
    // whole().
    if (r.ok() && !c.in311) {
        readProperties(r, "CONNACK", [&](std::uint32_t id, const Value& v) {
            switch (id) {
            // Each case stores first and judges after. That does no harm, as a false makes whole()
            // return nullopt and `c` is dropped.
            case kMaximumPacketSize: c.limits.maxPacketBytes = v.number; return v.number > 0;
            case kReceiveMaximum: c.limits.receiveMaximum = static_cast<std::uint16_t>(v.number); return v.number > 0;
            case kTopicAliasMaximum: c.limits.topicAliasMaximum = static_cast<std::uint16_t>(v.number); return true;
            case kRetainAvailable: c.limits.retainAvailable = v.number == 1; return v.number <= 1;
            case kMaximumQos: c.limits.maximumQos = static_cast<int>(v.number); return v.number <= 1;
            case kServerKeepAlive: c.serverKeepAliveSeconds = static_cast<std::uint16_t>(v.number); return true;
            case kSessionExpiry: c.sessionExpirySeconds = v.number; return true;
            case kAssignedClientId: c.assignedClientId = v.text; return true;
            case kReasonString: c.reasonString = v.text; return true;
            case kResponseInformation: case kServerReference: case kAuthenticationMethod: case kAuthenticationData:
            case kUserProperty: case kWildcardSubscriptionAvailable: case kSubscriptionIdAvailable:
            // Of these, only the ones written as a byte can be wrong, by being neither 0 nor 1;
            // strings and user properties pass whatever they hold.
            case kSharedSubscriptionAvailable: return v.number <= 1 || formOf(id) != Form::Byte;
            default: return false;
            }
        });
    }
    return whole(r, std::move(c), "CONNACK", error);
}

namespace {

std::size_t publishBodySize(std::string_view topic, std::string_view payload, int qos, MqttVersion version)
{
    // Has to mirror publishPacket field by field: the topic's length, the topic, the packet id
    // above QoS 0, the empty property block of MQTT 5, the payload. Three bytes of topic and five
    // of payload at QoS 1 in MQTT 5 make 2 + 3 + 2 + 1 + 5 = 13.
    return 2 + topic.size() + (qos > 0 ? 2 : 0) + (version == MqttVersion::V5 ? 1 : 0) + payload.size();
}

} // namespace

std::size_t packetSize(std::size_t bodyLength)
{
    // The limits are 2^7, 2^14 and 2^21, where Writer::variable starts another byte. A body of 127
    // bytes makes a packet of 129, one of 128 a packet of 131.
    const std::size_t lengthBytes = bodyLength < 128 ? 1 : bodyLength < 16'384 ? 2 : bodyLength < 2'097'152 ? 3 : 4;
    return 1 + lengthBytes + bodyLength;
}

std::size_t publishPacketSize(std::string_view topic, std::string_view payload, int qos, MqttVersion version)
{
    return packetSize(publishBodySize(topic, payload, qos, version));
}

Bytes publishPacket(std::string_view topic, std::string_view payload, int qos, bool retain, std::uint16_t id,
                    MqttVersion version)
{
    Writer w;
    const std::size_t body = publishBodySize(topic, payload, qos, version);
    w.out.reserve(packetSize(body));
    // A retained message at QoS 1 gives 0x30 | 0x02 | 0x01 = 0x33. Bit 3, which marks a repeated
    // delivery, stays clear.
    w.byte(static_cast<std::uint8_t>((static_cast<int>(PacketType::Publish) << 4) | (qos << 1) | (retain ? 1 : 0)));
    w.variable(std::min<std::size_t>(body, kLargestVariable));
    w.text(topic);
    // At QoS 0 the packet has no id, and a broker would take these two bytes for what comes next.
    if (qos > 0) w.twoBytes(id);
    if (version == MqttVersion::V5) w.byte(0); // no properties
    // The payload has no length of its own: it ends where the packet's length says.
    w.raw(payload);
    return std::move(w.out);
}

std::optional<Puback> readPuback(std::span<const std::uint8_t> body, MqttVersion version, std::string& error)
{
    Reader r(body);
    Puback p;
    p.id = r.twoBytes();
    if (r.ok() && p.id == 0) r.fail("it names packet id 0");
    // MQTT 5 lets a PUBACK stop after the id, which means success, or after the reason code, when
    // there are no properties. In 3.1.1 the id is all there is, and whole() refuses more.
    if (version == MqttVersion::V5 && r.ok() && !r.atEnd()) {
        p.code = r.byte();
        if (!r.atEnd()) {
            readProperties(r, "PUBACK", [&](std::uint32_t id, const Value& v) {
                if (id == kReasonString) p.reasonString = v.text;
                return id == kReasonString || id == kUserProperty;
            });
        }
    }
    return whole(r, std::move(p), "PUBACK", error);
}

Bytes pingreqPacket()
{
    return {static_cast<std::uint8_t>(static_cast<int>(PacketType::Pingreq) << 4), 0};
}

Bytes disconnectPacket(MqttVersion version, ReasonCode code, std::string_view reasonString, std::uint32_t maxPacketBytes,
                       std::optional<std::uint32_t> sessionExpirySeconds)
{
    constexpr auto kFirst = static_cast<std::uint8_t>(static_cast<int>(PacketType::Disconnect) << 4);
    // A 3.1.1 DISCONNECT has no body, so code and reason are dropped there. In MQTT 5 the two
    // bytes stand for Success alone; a session expiry needs the long form even then.
    if (version == MqttVersion::V311 || (code == ReasonCode::Success && reasonString.empty() && !sessionExpirySeconds))
        return {kFirst, 0};
    const auto build = [&](std::string_view reason) {
        Writer properties;
        if (sessionExpirySeconds) {
            properties.byte(kSessionExpiry);
            properties.fourBytes(*sessionExpirySeconds);
        }
        if (!reason.empty()) {
            properties.byte(kReasonString);
            // Cut to what the two bytes of a string's length can say.
            properties.text(reason.substr(0, 65535));
        }
        Writer body;
        body.byte(static_cast<std::uint8_t>(code));
        body.properties(properties);
        return packet(kFirst, body.out);
    };
    // The reason string goes only where it fits: without it the packet is 4 bytes.
    Bytes out = build(reasonString);
    // The limit is held against the whole packet, first byte and length included. A session expiry
    // stays in the shorter form, which is then 9 bytes: five more for the property.
    return out.size() <= maxPacketBytes ? out : build({});
}

std::optional<Disconnect> readDisconnect(std::span<const std::uint8_t> body, MqttVersion version, std::string& error)
{
    Reader r(body);
    Disconnect d;
    // An empty body is valid in MQTT 5 too, and leaves `d` as it was made; the properties may also
    // be missing behind the code. Any byte in a 3.1.1 DISCONNECT is left unread, so whole() calls
    // it malformed.
    if (version == MqttVersion::V5 && !r.atEnd()) {
        d.code = r.byte();
        if (!r.atEnd()) {
            readProperties(r, "DISCONNECT", [&](std::uint32_t id, const Value& v) {
                if (id == kReasonString) d.reasonString = v.text;
                if (id == kServerReference) d.serverReference = v.text;
                return id == kReasonString || id == kServerReference || id == kSessionExpiry || id == kUserProperty;
            });
        }
    }
    return whole(r, std::move(d), "DISCONNECT", error);
}

} // namespace sub
