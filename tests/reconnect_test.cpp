// SPDX-License-Identifier: GPL-3.0-or-later
// Keeping a run through a lost line, and naming a network serial bridge, by a fake clock
// and a fake port.
#include "serial/networkaddress.h"
#include "session/reconnection.h"
#include "telemetry/freshness.h"

#include "sessionfixture.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using sub::Reconnection;

TEST(NetworkDevice, ParsesTheBridgeAddressOrSaysWhatIsWrong)
{
    const struct {
        const char* name;
        const char* device;
        std::optional<sub::NetworkAddress> expected;
        const char* problem; // a part of it
    } cases[] = {
        {"IPv4", "tcp://192.168.1.20:4001", sub::NetworkAddress{"192.168.1.20", 4001}, ""},
        {"pySerial's spelling", "socket://127.0.0.1:2000", sub::NetworkAddress{"127.0.0.1", 2000}, ""},
        {"a name", "tcp://rov-bridge.local:7000", sub::NetworkAddress{"rov-bridge.local", 7000}, ""},
        {"IPv6 in brackets", "tcp://[fe80::1%eth0]:4001", sub::NetworkAddress{"fe80::1%eth0", 4001}, ""},
        {"IPv6 loopback", "tcp://[::1]:65535", sub::NetworkAddress{"::1", 65535}, ""},
        {"no port", "tcp://bridge", std::nullopt, "no port"},
        {"empty port", "tcp://bridge:", std::nullopt, "1 to 65535"},
        {"port zero", "tcp://bridge:0", std::nullopt, "1 to 65535"},
        {"port too big", "tcp://bridge:65536", std::nullopt, "1 to 65535"},
        {"port not a number", "tcp://bridge:serial", std::nullopt, "1 to 65535"},
        {"options after the port", "socket://bridge:2000?logging=debug", std::nullopt, "1 to 65535"},
        {"no host", "tcp://:4001", std::nullopt, "no host"},
        {"IPv6 without brackets", "tcp://::1:4001", std::nullopt, "brackets"},
        {"IPv6 bracket not closed", "tcp://[::1:4001", std::nullopt, "closing bracket"},
        {"IPv6 without its port", "tcp://[::1]", std::nullopt, "no port"},
        {"empty brackets", "tcp://[]:4001", std::nullopt, "no host"},
        {"a device path", "/dev/ttyUSB0", std::nullopt, "not a network address"},
        {"another scheme", "udp://bridge:4001", std::nullopt, "not a network address"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_EQ(sub::parseNetworkDevice(c.device, problem), c.expected) << c.name;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        EXPECT_EQ(problem.empty(), c.expected.has_value()) << c.name;
    }
}

TEST(NetworkDevice, OnlyTcpAndSocketAddressesAreNetworkDevices)
{
    EXPECT_TRUE(sub::isNetworkDevice("tcp://bridge:4001"));
    EXPECT_TRUE(sub::isNetworkDevice("socket://bridge:4001"));
    EXPECT_TRUE(sub::isNetworkDevice("tcp://malformed")); // opened, and refused with its reason
    EXPECT_FALSE(sub::isNetworkDevice("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"));
    EXPECT_FALSE(sub::isNetworkDevice("COM1"));
}

class ReconnectionTest : public testing::Test {
protected:
    ReconnectionTest() { statusLog.addListener(log); }
    sub::TimePoint at(std::chrono::milliseconds ms) const { return sub::TimePoint{} + 1h + ms; }
    // Drives the reconnection as the console's 100 ms tick does, up to and with `until`: a
    // device that opens carries bytes from the next tick on when `carries`, and when
    // `dropsAtOnce` goes again at its first read.
    void tickUntil(std::chrono::milliseconds until)
    {
        for (; now <= until; now += 100ms) {
            const bool read = open && carries;
            if (open && dropsAtOnce) {
                open = false;
                reconnection.lineLost(at(now));
            }
            if (reconnection.retryIfDue(at(now))) open = true;
            const bool wasAway = reconnection.away();
            reconnection.tick(read, at(now));
            if (wasAway && !reconnection.away()) backAt.push_back(now);
        }
    }

    sub::StatusLog statusLog;
    RecordingLog log;
    std::vector<std::chrono::milliseconds> tries;
    std::chrono::milliseconds now{0};
    bool deviceBack = false, carries = true, dropsAtOnce = false, open = false;
    std::vector<std::chrono::milliseconds> backAt;
    Reconnection reconnection{statusLog, [this] {
                                  tries.push_back(now);
                                  return deviceBack;
                              }};
};

TEST_F(ReconnectionTest, AConnectedLineIsNeverTriedAgainAndTakesCommands)
{
    tickUntil(3000ms);
    EXPECT_TRUE(tries.empty());
    EXPECT_FALSE(reconnection.away());
    EXPECT_FALSE(reconnection.refusesCommand());
    EXPECT_EQ(log.text, "");
}

TEST_F(ReconnectionTest, LossIsLoggedOnceAndTheDeviceTriedEveryHalfSecondUntilItIsBack)
{
    reconnection.lineLost(at(0ms));
    reconnection.lineLost(at(50ms)); // the same loss, reported again
    EXPECT_EQ(log.text, "串口已断开，正在重新连接…");
    tickUntil(2000ms);
    EXPECT_EQ(tries, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 1500ms, 2000ms}));
    EXPECT_TRUE(reconnection.away());

    deviceBack = true;
    tickUntil(4000ms);
    // Opened at 2.5 s, back when its first bytes came, a tick later.
    EXPECT_EQ(backAt, (std::vector<std::chrono::milliseconds>{2600ms}));
    EXPECT_EQ(tries.back(), 2500ms); // and no more tries once back
    EXPECT_FALSE(reconnection.away());
    EXPECT_EQ(log.text, "串口已断开，正在重新连接…串口已重新连接");
}

// A bridge whose serial side is gone: it takes every connection and closes it at once. That
// is one outage, logged once, tried ever less often; and a quiet line that stays open for a
// second is back.
TEST_F(ReconnectionTest, ALineThatOpensAndDropsAtOnceIsOneOutageTriedLessAndLessOften)
{
    deviceBack = true;
    dropsAtOnce = true;
    reconnection.lineLost(at(0ms));
    tickUntil(20000ms);
    EXPECT_EQ(log.text, "串口已断开，正在重新连接…");
    EXPECT_TRUE(backAt.empty());
    EXPECT_TRUE(reconnection.refusesCommand());
    // Each try opens, and the next one waits twice as long, up to four seconds.
    EXPECT_EQ(tries, (std::vector<std::chrono::milliseconds>{500ms, 1600ms, 3700ms, 7800ms, 11900ms, 16000ms}));

    dropsAtOnce = false;
    carries = false; // the vehicle is quiet, but the line holds
    tickUntil(30000ms);
    EXPECT_EQ(backAt, (std::vector<std::chrono::milliseconds>{21100ms}));
    EXPECT_EQ(log.text, "串口已断开，正在重新连接…串口未连接，命令未发送串口已重新连接");
}

TEST_F(ReconnectionTest, AStalledClockGivesOneTryNotABurst)
{
    reconnection.lineLost(at(0ms));
    now = 5000ms; // the window was held for five seconds
    tickUntil(5000ms);
    EXPECT_EQ(tries.size(), 1u);
    tickUntil(6000ms);
    EXPECT_EQ(tries, (std::vector<std::chrono::milliseconds>{5000ms, 5500ms, 6000ms}));
}

TEST_F(ReconnectionTest, ASecondLossAfterTheReturnIsLoggedAgain)
{
    deviceBack = true;
    reconnection.lineLost(at(0ms));
    tickUntil(600ms);
    reconnection.lineLost(at(now));
    EXPECT_EQ(log.text, "串口已断开，正在重新连接…串口已重新连接串口已断开，正在重新连接…");
}

TEST(Freshness, ALostLineGreysEveryFieldWithAValueAtOnce)
{
    const sub::TimePoint t0 = sub::TimePoint{} + 1h;
    sub::Freshness freshness;
    const sub::Reading first[] = {{sub::Field::CurrentDepth, 1450, 1}, {sub::Field::Motor3, 250, 1}};
    freshness.refresh({1, t0, {}, first, {}});
    freshness.expireAll();
    EXPECT_TRUE(freshness.stale(sub::Field::CurrentDepth, t0 + 100ms));
    EXPECT_TRUE(freshness.stale(sub::Field::Motor3, t0 + 100ms));
    EXPECT_FALSE(freshness.stale(sub::Field::TargetDepth, t0 + 100ms)); // never had a value: empty
    // The next record brings its field back.
    const sub::Reading next[] = {{sub::Field::CurrentDepth, 1460, 2}};
    freshness.refresh({2, t0 + 700ms, {}, next, {}});
    EXPECT_FALSE(freshness.stale(sub::Field::CurrentDepth, t0 + 700ms));
    EXPECT_TRUE(freshness.stale(sub::Field::Motor3, t0 + 700ms));
}

// The session as the console drives it: the port fails, the ticks go on.
class SessionThroughALostLine : public testing::Test, protected SessionOnFakePort {
protected:
    SessionThroughALostLine() { session.reconnectWhenLost(); }
    // The ticks of `duration`, nothing read (the port is closed).
    void ticksFor(std::chrono::milliseconds duration)
    {
        for (auto t = 0ms; t < duration; t += 100ms) tick();
    }

    const Bytes depth14_5{0x10, 0x87, 0x2C, 0x01};
    const sub::PortError gone{9, "串口设备已断开"};
};

TEST_F(SessionThroughALostLine, WithoutReconnectingALostLineEndsTheRun)
{
    SessionOnFakePort plain;
    EXPECT_FALSE(plain.session.lineLost(plain.clock.time));
    EXPECT_EQ(plain.log.text, "");
}

TEST_F(SessionThroughALostLine, EveryFieldGreysAtOnceAndTheSameRunGoesOnWhenTheDeviceIsBack)
{
    tick(kMarker + depth14_5);
    ASSERT_FALSE(session.stale(sub::Field::CurrentDepth, clock.time));

    port.openError = gone; // unplugged: the device cannot be opened either
    EXPECT_TRUE(session.lineLost(clock.time));
    EXPECT_TRUE(session.stale(sub::Field::CurrentDepth, clock.time));
    EXPECT_EQ(log.text, "串口已断开，正在重新连接…");
    ticksFor(3000ms);
    EXPECT_EQ(log.text, "串口已断开，正在重新连接…");
    EXPECT_EQ(sink.ticks.size(), 31u); // the gap is ticks without readings, nothing made up
    EXPECT_EQ(sink.readings.size(), 1u);

    port.openError.reset();
    ticksFor(500ms);
    EXPECT_EQ(log.text, "串口已断开，正在重新连接…") << "open, but it has carried nothing yet";
    tick(kMarker + depth14_5);
    // The port is back, and so are the values: how long they were away is said too.
    EXPECT_EQ(log.text, "串口已断开，正在重新连接…串口已重新连接通信恢复，中断 3.6 秒");
    EXPECT_EQ(sink.readings.size(), 2u);
    EXPECT_FALSE(session.stale(sub::Field::CurrentDepth, clock.time));
}

TEST_F(SessionThroughALostLine, NoRecordIsReadAcrossTheGap)
{
    tick(kMarker + depth14_5 + Bytes{0x10, 0x87}); // the line goes in mid-record
    ASSERT_EQ(sink.readings.size(), 1u);
    session.lineLost(clock.time);
    ticksFor(400ms);
    // Back in this tick, and the new connection begins with the end of some other record:
    // 10 87 and 58 02 would read as a current depth of 29.5 m, made of two streams.
    tick(Bytes{0x58, 0x02});
    ASSERT_EQ(log.text, "串口已断开，正在重新连接…串口已重新连接");
    EXPECT_EQ(sink.readings.size(), 1u);
    tick(depth14_5); // nor is a whole record before the new connection's first marker
    EXPECT_EQ(sink.readings.size(), 1u);
    tick(kMarker + depth14_5);
    ASSERT_EQ(sink.readings.size(), 2u);
    EXPECT_EQ(sink.field(sub::Field::CurrentDepth), " 14.5");
}

TEST_F(SessionThroughALostLine, CommandsWhileAwayAreRefusedAndNeverSentLater)
{
    tick(kMarker);
    port.openError = gone;
    session.lineLost(clock.time);
    session.startSelfTest();
    EXPECT_EQ(session.submitTargetDepth("12.5"), sub::CommandOutcome::LineAway);
    // The depth rules still come first.
    EXPECT_EQ(session.submitTargetDepth("61"), sub::CommandOutcome::TooDeep);
    EXPECT_EQ(log.text, "串口已断开，正在重新连接…串口未连接，命令未发送12.5米串口未连接，命令未发送"
                        "61米设定的深度大于60米！");
    EXPECT_TRUE(port.writes.empty());

    port.openError.reset();
    ticksFor(2000ms); // open, and quiet for a second: back
    EXPECT_TRUE(port.writes.empty());
    session.startSelfTest();
    EXPECT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(log.text, "系统自检:");
}

} // namespace
