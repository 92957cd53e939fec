// SPDX-License-Identifier: GPL-3.0-or-later
// The MQTT packets the console sends, byte by byte as the standard lays them out, and the
// broker's answers read back, malformed ones refused with what is wrong with them.
#include "mqtt/packets.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

using sub::Bytes;
using sub::MqttVersion;

// Checks the functions that build and read MQTT packets against byte sequences written out by
// hand. The expected bytes are put together from the small helpers for raw values, length-prefixed
// strings and joining, so a wrong length or field order shows as a difference. Builders are
// compared as whole packets, first byte and length included, while readers are handed only the
// body after those. A reader gives back an empty result for a malformed body and puts its reason
// in the error string passed in. Each test makes its own requests and bodies, so the tests can run
// in any order.
Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    // Values are ints so that sizes and character literals can stand in one list; the cast keeps
    // only the low eight bits, so a length above 255 would be cut silently.
    for (const int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    // The left operand is taken by value, so appending to it leaves the caller's sequence as it
    // was and a body can be used again after its size is taken.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A string as MQTT writes it: two bytes of length, then its bytes.
Bytes text(const std::string& s)
{
    // High byte first: "p/link" becomes 0, 6 and its six characters, and an empty string is still
    // the two bytes 0, 0.
    return bytes({static_cast<int>(s.size() >> 8), static_cast<int>(s.size() & 0xFF)}) + Bytes(s.begin(), s.end());
}

// ---- CONNECT

TEST(Connect, PlainMqtt5ConnectIsTheProtocolItsLevelCleanStartKeepAliveAndNoProperties)
{
    sub::ConnectRequest r;
    r.keepAliveSeconds = 10;
    // The 13 is 6 bytes of protocol name, 5 of level, flags, keep alive and property length, and 2
    // of empty client id. Flag 0x02 is there without being asked for, so a clean start is the
    // default.
    EXPECT_EQ(sub::connectPacket(r), bytes({0x10, 13}) + text("MQTT") + bytes({5, 0x02, 0, 10, 0}) + text(""));
}

TEST(Connect, Mqtt5ConnectCarriesItsPropertiesTheWillsDelayTheUserAndThePassword)
{
    sub::ConnectRequest r;
    r.clientId = "sub-1";
    r.cleanStart = false;
    r.keepAliveSeconds = 10;
    r.sessionExpirySeconds = 60;
    r.maxPacketBytes = 16384;
    r.will = sub::WillMessage{"p/link", "offline", 1, true, 5};
    r.user = "pilot";
    const std::string password = "s3cret";
    r.password = password;
    // The leading 10 counts the bytes after it: two properties, each one byte of identifier and a
    // four-byte number. 16384 is 0x4000, hence 0, 0, 0x40, 0.
    const Bytes properties = bytes({10, 0x11, 0, 0, 0, 60, 0x27, 0, 0, 0x40, 0});
    const Bytes willProperties = bytes({5, 0x18, 0, 0, 0, 5});
    // User, password, will retain, will QoS 1, will; not clean.
    const Bytes body = text("MQTT") + bytes({5, 0x80 | 0x40 | 0x20 | 0x08 | 0x04, 0, 10}) + properties + text("sub-1") +
                       willProperties + text("p/link") + text("offline") + text("pilot") + text("s3cret");
    // The body is 66 bytes here. One length byte holds at most 127, so a test that grows its body
    // beyond that needs a longer length field than this expectation writes.
    EXPECT_EQ(sub::connectPacket(r), bytes({0x10, static_cast<int>(body.size())}) + body);
}

// An observer tells a stale death from the current life by the run and the connection the
// will names.
TEST(Connect, WillsUserPropertiesFollowItsDelay)
{
    sub::ConnectRequest r;
    r.will = sub::WillMessage{"p/link", "offline", 1, true, 60, {{"run", "r1"}, {"connection", "3"}}};
    const Bytes properties =
        bytes({0x18, 0, 0, 0, 60, 0x26}) + text("run") + text("r1") + bytes({0x26}) + text("connection") + text("3");
    // The will's properties carry their own length, apart from the CONNECT's, which is the last 0
    // in the body's first group. Each user pair repeats the identifier 0x26.
    const Bytes willProperties = bytes({static_cast<int>(properties.size())}) + properties;
    const Bytes body = text("MQTT") + bytes({5, 0x20 | 0x08 | 0x04 | 0x02, 0, 0, 0}) + text("") + willProperties +
                       text("p/link") + text("offline");
    EXPECT_EQ(sub::connectPacket(r), bytes({0x10, static_cast<int>(body.size())}) + body);
    r.version = MqttVersion::V311;
    // The same request in the older protocol: the 29 is 6 + 4 + 2 + 8 + 9, with no property length
    // for either the connection or the will. The flags 0x2E are unchanged.
    EXPECT_EQ(sub::connectPacket(r), bytes({0x10, 29}) + text("MQTT") + bytes({4, 0x2E, 0, 0}) + text("") + text("p/link") +
                                         text("offline"))
        << "3.1.1 has no properties";
}

TEST(Connect, Mqtt311ConnectHasNoProperties)
{
    sub::ConnectRequest r;
    r.version = MqttVersion::V311;
    r.keepAliveSeconds = 10;
    r.sessionExpirySeconds = 60; // MQTT 5's alone
    r.maxPacketBytes = 16384;
    r.will = sub::WillMessage{"p/link", "offline", 1, true, 5};
    // The expiry, the packet limit and the will's delay are set above yet leave no trace here;
    // setting them for 3.1.1 is allowed and simply has no effect.
    const Bytes body = text("MQTT") + bytes({4, 0x20 | 0x08 | 0x04 | 0x02, 0, 10}) + text("") + text("p/link") + text("offline");
    EXPECT_EQ(sub::connectPacket(r), bytes({0x10, static_cast<int>(body.size())}) + body);
}

// ---- CONNACK

struct ConnackCase {
    // Becomes part of the generated test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    MqttVersion version;
    Bytes body;
    const char* error; // a part of the reason, or nullptr: read
};

// An MQTT 5 body is flags, reason code, property length, then properties. In
// PropertiesRunPastTheEnd the length says 5 but 3 bytes follow; in PropertyTwice 0x21, which is
// 33, comes twice within a correct length of 6. Keep the length right in a new case unless the
// length is what it tests, or another error may be met first.
const ConnackCase kConnackCases[] = {
    {"Accepted311", MqttVersion::V311, bytes({0, 0}), nullptr},
    {"Accepted5WithoutProperties", MqttVersion::V5, bytes({0, 0, 0}), nullptr},
    {"SessionPresent", MqttVersion::V5, bytes({1, 0, 0}), nullptr},
    {"ReservedFlags", MqttVersion::V5, bytes({2, 0, 0}), "flags that are reserved"},
    {"Empty", MqttVersion::V5, bytes({}), "ends early"},
    {"PropertiesRunPastTheEnd", MqttVersion::V5, bytes({0, 0, 5, 0x27, 0, 0}), "run past its end"},
    {"PropertyTwice", MqttVersion::V5, bytes({0, 0, 6, 0x21, 0, 5, 0x21, 0, 6}), "property 33 twice"},
    {"UnknownProperty", MqttVersion::V5, bytes({0, 0, 2, 0x7E, 0}), "unknown property 126"},
    {"MaximumPacketSizeZero", MqttVersion::V5, bytes({0, 0, 5, 0x27, 0, 0, 0, 0}), "property 0x27 with a value"},
    {"ReceiveMaximumZero", MqttVersion::V5, bytes({0, 0, 3, 0x21, 0, 0}), "property 0x21 with a value"},
    {"MaximumQos2", MqttVersion::V5, bytes({0, 0, 2, 0x24, 2}), "property 0x24 with a value"},
    {"RetainAvailable2", MqttVersion::V5, bytes({0, 0, 2, 0x25, 2}), "property 0x25 with a value"},
    {"PropertyAPublishCarries", MqttVersion::V5, bytes({0, 0, 3, 0x23, 0, 1}), "property 0x23 with a value"},
    {"LongerThanItSays", MqttVersion::V311, bytes({0, 0, 0}), "longer than it says"},
    {"UserPropertiesAndOthersTheConsoleIgnores", MqttVersion::V5,
     bytes({0, 0, 12, 0x26, 0, 1, 'k', 0, 1, 'v', 0x28, 1, 0x1A, 0, 0}), nullptr},
};

class ConnackReading : public testing::TestWithParam<ConnackCase> {};

TEST_P(ConnackReading, ReadsOrSaysWhatIsWrong)
{
    std::string error;
    const auto c = sub::readConnack(GetParam().body, GetParam().version, error);
    // Cases without an expected error only have to be read; the values themselves are checked in
    // the tests below.
    if (!GetParam().error) {
        EXPECT_TRUE(c) << error;
        return;
    }
    EXPECT_FALSE(c);
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    // The packet's name must open the message, so that a reason such as "ends early" also says
    // which packet was at fault.
    EXPECT_TRUE(error.starts_with("a malformed CONNACK")) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnackReading, testing::ValuesIn(kConnackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Connack, BrokersLimitsAndWordsAreRead)
{
    // The values all differ from what a broker without properties gets, so a property that was
    // skipped would show. Together they take 42 bytes, few enough for a single length byte.
    const Bytes properties = bytes({0x27, 0, 0, 0, 200, 0x21, 0, 20, 0x22, 0, 10, 0x25, 0, 0x24, 0, 0x13, 0, 30,
                                    0x11, 0, 0, 0, 90}) +
                             bytes({0x12}) + text("auto-1") + bytes({0x1F}) + text("welcome");
    std::string error;
    const auto c = sub::readConnack(bytes({0, 0, static_cast<int>(properties.size())}) + properties, MqttVersion::V5, error);
    ASSERT_TRUE(c) << error;
    EXPECT_TRUE(c->accepted());
    EXPECT_FALSE(c->in311);
    EXPECT_EQ(c->limits, (sub::BrokerLimits{200, 20, 10, false, 0}));
    EXPECT_EQ(c->serverKeepAliveSeconds, 30);
    EXPECT_EQ(c->sessionExpirySeconds, 90u);
    EXPECT_EQ(c->assignedClientId, "auto-1");
    EXPECT_EQ(c->reasonString, "welcome");
}

TEST(Connack, WithoutPropertiesTheBrokerAllowsEverything)
{
    std::string error;
    // The two shortest accepting bodies, one for each version, must give the same limits as a
    // default-constructed value.
    EXPECT_EQ(sub::readConnack(bytes({0, 0}), MqttVersion::V311, error)->limits, sub::BrokerLimits{});
    EXPECT_EQ(sub::readConnack(bytes({0, 0, 0}), MqttVersion::V5, error)->limits, sub::BrokerLimits{});
}

TEST(Connack, RefusalsSayTheirReasonAndTheVersionRefusedIsKnownInBothProtocols)
{
    std::string error;
    // A 3.1.1 broker's answer to an MQTT 5 CONNECT: two bytes, 3.1.1's return code.
    const auto old = sub::readConnack(bytes({0, 1}), MqttVersion::V5, error);
    ASSERT_TRUE(old) << error;
    // The request was MQTT 5, but a two-byte body has no property length and is read by 3.1.1's
    // rules, so the 1 is a return code of the older protocol and not an MQTT 5 reason.
    EXPECT_TRUE(old->in311);
    EXPECT_TRUE(old->refusesVersion());
    EXPECT_EQ(old->refusal(), "Connection Refused, unacceptable protocol version (1)");
    const auto v5 = sub::readConnack(bytes({0, 0x84, 0}), MqttVersion::V5, error);
    EXPECT_TRUE(v5->refusesVersion());
    // The 8 covers the identifier, two bytes of string length and five characters. The broker's
    // words are appended to the reason's name after a colon.
    const auto words = sub::readConnack(bytes({0, 0x87, 8, 0x1F, 0, 5, 'n', 'o', ' ', 'c', 'n'}), MqttVersion::V5, error);
    ASSERT_TRUE(words) << error;
    EXPECT_FALSE(words->refusesVersion());
    EXPECT_EQ(words->refusal(), "Not authorized (0x87): no cn");
    EXPECT_EQ(sub::readConnack(bytes({0, 5}), MqttVersion::V311, error)->refusal(), "Connection Refused, not authorized (5)");
}

// ---- PUBLISH

TEST(Publish, Mqtt5Qos1RetainedPublishIsItsTopicIdNoPropertiesAndPayload)
{
    // 0x33 is the PUBLISH type 0x30 with 0x02 for QoS 1 and 0x01 for retain. The 15 is 8 of topic,
    // 2 of id, 1 of empty property length and 4 of payload.
    const Bytes expected = bytes({0x33, 15}) + text("p/link") + bytes({0x12, 0x34, 0}) + bytes({'l', 'i', 'v', 'e'});
    EXPECT_EQ(sub::publishPacket("p/link", "live", 1, true, 0x1234, MqttVersion::V5), expected);
}

TEST(Publish, Mqtt311Qos0PublishHasNeitherIdNorProperties)
{
    const Bytes expected = bytes({0x30, 8}) + text("p/d") + bytes({'1', '.', '5'});
    EXPECT_EQ(sub::publishPacket("p/d", "1.5", 0, false, 0, MqttVersion::V311), expected);
}

TEST(Publish, SizeIsThatOfThePacketAcrossTheLengthsOwnSteps)
{
    // The length field grows with what it counts. For MQTT 5 at QoS 1 the topic, id and property
    // length take 8 bytes, so a payload of 119 makes 127 and fits one length byte, while 120 makes
    // 128 and needs two. The largest payload needs four.
    for (const MqttVersion v : {MqttVersion::V311, MqttVersion::V5})
        for (const int qos : {0, 1})
            for (const std::size_t payload : {0, 100, 118, 119, 120, 121, 16'370, 16'371, 16'372, 16'400, 2'100'000}) {
                const std::string p(payload, 'x');
                // The id 1 is passed at QoS 0 too, where it must not be written and so must not
                // count in the size.
                EXPECT_EQ(sub::publishPacketSize("t/x", p, qos, v), sub::publishPacket("t/x", p, qos, false, 1, v).size())
                    << payload << " bytes, QoS " << qos;
            }
}

// ---- PUBACK and DISCONNECT

TEST(Puback, ReadsItsIdReasonCodeAndReasonString)
{
    std::string error;
    EXPECT_EQ(sub::readPuback(bytes({0, 7}), MqttVersion::V5, error)->code, 0) << "two bytes: success";
    // The reason code may end the body, with no property length after it.
    EXPECT_EQ(sub::readPuback(bytes({0, 7, 0x10}), MqttVersion::V5, error)->code, 0x10);
    const auto refused = sub::readPuback(bytes({0, 7, 0x87, 6, 0x1F, 0, 3, 'a', 'c', 'l'}), MqttVersion::V5, error);
    ASSERT_TRUE(refused) << error;
    EXPECT_EQ(refused->id, 7);
    EXPECT_EQ(refused->code, 0x87);
    EXPECT_EQ(refused->reasonString, "acl");
    // Two zero bytes are long enough to be read, so the refusal must come from the id's value; the
    // message is checked to make sure of that.
    EXPECT_FALSE(sub::readPuback(bytes({0, 0}), MqttVersion::V5, error));
    EXPECT_NE(error.find("packet id 0"), std::string::npos) << error;
    EXPECT_FALSE(sub::readPuback(bytes({0, 7, 0}), MqttVersion::V311, error)) << "3.1.1's is two bytes";
    EXPECT_FALSE(sub::readPuback(bytes({0}), MqttVersion::V5, error));
}

TEST(Disconnect, BrokersGoodbyeIsReadWithItsReasonItsWordsAndAnotherBroker)
{
    std::string error;
    // An empty body is a normal goodbye and reads as code 0, not as one cut short.
    EXPECT_EQ(sub::readDisconnect(bytes({}), MqttVersion::V5, error)->code, 0);
    const auto d = sub::readDisconnect(bytes({0x9C, 12, 0x1F, 0, 2, 'g', 'o', 0x1C, 0, 4, 'b', ':', '8', '3'}), MqttVersion::V5, error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->code, 0x9C);
    EXPECT_EQ(d->reasonString, "go");
    EXPECT_EQ(d->serverReference, "b:83");
    // The properties claim 3 bytes but only 2 follow, and the string's own length is cut in half.
    EXPECT_FALSE(sub::readDisconnect(bytes({0x8B, 3, 0x1F, 0}), MqttVersion::V5, error));
}

TEST(Disconnect, ConsolesGoodbyeSaysWhyWhereItFits)
{
    EXPECT_EQ(sub::disconnectPacket(MqttVersion::V5), bytes({0xE0, 0}));
    // 3.1.1's DISCONNECT has no room for a reason, so the code and words given are dropped without
    // an error.
    EXPECT_EQ(sub::disconnectPacket(MqttVersion::V311, sub::ReasonCode::ProtocolError, "why"), bytes({0xE0, 0}));
    EXPECT_EQ(sub::disconnectPacket(MqttVersion::V5, sub::ReasonCode::ProtocolError, "why"),
              bytes({0xE0, 8, 0x82, 6, 0x1F}) + text("why"));
    // With its words the packet above is 10 bytes in all, one over the limit of 9 given here. The
    // code still goes out, followed by an empty property length.
    EXPECT_EQ(sub::disconnectPacket(MqttVersion::V5, sub::ReasonCode::ProtocolError, "why", 9), bytes({0xE0, 2, 0x82, 0}))
        << "the reason string left out where the broker would not take it";
    // The console's end ends its session: the broker need not keep it.
    EXPECT_EQ(sub::disconnectPacket(MqttVersion::V5, sub::ReasonCode::Success, {}, sub::BrokerLimits::kUnlimited, 0),
              bytes({0xE0, 7, 0, 5, 0x11, 0, 0, 0, 0}));
}

TEST(ReasonCodes, AreNamedAsTheStandardNamesThem)
{
    EXPECT_EQ(sub::reasonText(0x87), "Not authorized (0x87)");
    EXPECT_EQ(sub::reasonText(0x8B), "Server shutting down (0x8B)");
    EXPECT_EQ(sub::reasonName(0x95), "Packet too large");
    // A code without a known name gets its number in hexadecimal as its name, so a log line still
    // says what came.
    EXPECT_EQ(sub::reasonName(0x7F), "reason code 0x7F");
}

} // namespace
