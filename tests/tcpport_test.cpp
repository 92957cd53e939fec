// SPDX-License-Identifier: GPL-3.0-or-later
// The network serial bridge's port against a TCP server on the loopback.
#include "serial/tcpport.h"

#include "listener.h"

#include <netinet/tcp.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

int option(int fd, int level, int name)
{
    int value = 0;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
}

class TcpPortTest : public testing::Test {
protected:
    std::optional<sub::PortError> open(const std::string& device)
    {
        port.onFailure = [this](const sub::PortError& e) { failures.push_back(e); };
        return port.open(device);
    }
    // Reads until something comes or the port fails, as the ticks would.
    Bytes readSome()
    {
        const std::size_t failed = failures.size();
        for (int i = 0; i < 200 && failures.size() == failed; ++i) {
            if (Bytes got = port.read(); !got.empty()) return got;
            std::this_thread::sleep_for(5ms);
        }
        return {};
    }

    sub::TcpSerialPort port;
    std::vector<sub::PortError> failures;
};

TEST_F(TcpPortTest, ReadsAtMostItsLimitAReadAndNeverWaits)
{
    Listener bridge;
    ASSERT_FALSE(open(bridge.url()));
    ASSERT_TRUE(bridge.accept());
    EXPECT_TRUE(port.read().empty()); // a quiet line is no failure

    const Bytes stream(3000, 0x5A);
    bridge.send(stream);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(port.read().size(), sub::TcpSerialPort::kReadLimit);
    std::size_t total = sub::TcpSerialPort::kReadLimit;
    while (total < stream.size()) total += readSome().size();
    EXPECT_EQ(total, stream.size());
    EXPECT_TRUE(port.read().empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(TcpPortTest, AFrameLeavesAtOnceAndADeadBridgeIsFoundWithinTenSeconds)
{
    Listener bridge;
    ASSERT_FALSE(open(bridge.url()));
    ASSERT_TRUE(bridge.accept());
    const int fd = port.descriptor();
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    const int keepAlive = option(fd, IPPROTO_TCP, TCP_KEEPIDLE) +
                          option(fd, IPPROTO_TCP, TCP_KEEPINTVL) * option(fd, IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_LE(keepAlive, 10);
    EXPECT_GT(option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
    EXPECT_LE(option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 10000); // commands unacknowledged

    const Bytes frame{0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x00, 0x95};
    port.write(frame);
    EXPECT_EQ(bridge.receive(8, 1000ms), frame);
}

TEST_F(TcpPortTest, TheBridgeClosingIsAHangUpReportedOnce)
{
    Listener bridge;
    ASSERT_FALSE(open(bridge.url()));
    ASSERT_TRUE(bridge.accept());
    bridge.send({0x01, 0x02});
    EXPECT_EQ(readSome(), (Bytes{0x01, 0x02}));

    bridge.closePeer();
    readSome();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].number, 9);
    EXPECT_NE(failures[0].text.find(bridge.url()), std::string::npos) << failures[0].text;
    port.write(Bytes{0x05});
    EXPECT_TRUE(port.read().empty());
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(TcpPortTest, AddressesThatCannotBeReachedAreErrorsWithTheirReason)
{
    Listener closed(false, 0, false); // the port held, nothing listening: refused at once
    const struct {
        const char* name;
        std::string device;
        int number;
        const char* reason;
    } cases[] = {
        {"refused", closed.url(), 1, "Connection refused"},
        {"no port", "tcp://127.0.0.1", 1, "no port"},
        {"IPv6 without brackets", "tcp://::1:4001", 1, "brackets"},
    };
    for (const auto& c : cases) {
        const std::optional<sub::PortError> error = open(c.device);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->number, c.number) << c.name;
        EXPECT_NE(error->text.find(c.reason), std::string::npos) << c.name << ": " << error->text;
        EXPECT_NE(error->text.find(c.device), std::string::npos) << c.name << ": " << error->text;
    }
}

TEST_F(TcpPortTest, ConnectsByNameAndOverIPv6)
{
    Listener v4;
    Listener v6(true);
    for (const std::string& device : {v4.url("localhost"), "socket://[::1]:" + std::to_string(v6.port())}) {
        ASSERT_FALSE(open(device)) << device;
        Listener& bridge = device.starts_with("socket") ? v6 : v4;
        ASSERT_TRUE(bridge.accept()) << device;
        bridge.send({0x42});
        EXPECT_EQ(readSome(), Bytes{0x42}) << device;
    }
}

TEST_F(TcpPortTest, ReopensTheSameBridgeOnceItIsBackAndReportsTheNextLossAgain)
{
    auto bridge = std::make_unique<Listener>();
    const std::uint16_t number = bridge->port();
    ASSERT_FALSE(open(bridge->url()));
    ASSERT_TRUE(bridge->accept());
    bridge.reset(); // the bridge stops
    readSome();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_FALSE(port.reopen()); // refused, and no waiting for it

    bridge = std::make_unique<Listener>(false, 8, true, number);
    bool back = false;
    for (int i = 0; i < 100 && !back; ++i) {
        back = port.reopen();
        if (!back) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(back);
    ASSERT_TRUE(bridge->accept());
    bridge->send({0x07});
    EXPECT_EQ(readSome(), Bytes{0x07});
    bridge->closePeer();
    readSome();
    EXPECT_EQ(failures.size(), 2u);
}

} // namespace
