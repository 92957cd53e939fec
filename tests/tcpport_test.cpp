// SPDX-License-Identifier: GPL-3.0-or-later
// The network serial bridge's port against a TCP server on the loopback.
#include "serial/tcpport.h"
#include "serial/wholewrite.h"

#include "fakeclock.h"
#include "listener.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/tcp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Reads an integer socket option straight from the kernel, so the tests check what is in force on
// the socket rather than what the port asked for.
int option(int fd, int level, int name)
{
    int value = 0;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
}

// Holds one port and the list of failures it reports. Tests open the port on a listener, exchange
// bytes with it and then look at the list to see what was reported, and how often.
class TcpPortTest : public testing::Test {
protected:
    // Returns an empty optional when the port has opened, so success reads as
    // ASSERT_FALSE(open(...)). The failure callback is set before opening, so nothing reported
    // from then on is missed.
    std::optional<sub::PortError> open(const std::string& device)
    {
        port.onFailure = [this](const sub::PortError& e) { failures.push_back(e); };
        return port.open(device);
    }
    // Reads until something comes or the port fails, as the ticks would.
    Bytes readSome()
    {
        // The count at the start is the reference, so failures recorded earlier do not end the
        // loop; a new one does.
        const std::size_t failed = failures.size();
        // Up to 200 reads five milliseconds apart, about a second in total. An empty result means
        // that a failure came or that the time ran out, and the caller tells them apart by the
        // failure list.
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

    // The stream has to be longer than kReadLimit, or the first read could not show that the limit
    // cut it short.
    const Bytes stream(3000, 0x5A);
    bridge.send(stream);
    // Gives the loopback time to deliver, so that the next read finds more than its limit waiting
    // and must return exactly the limit.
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
    // Without TCP_NODELAY the kernel may hold back a small frame until earlier data has been
    // acknowledged.
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    // A silent peer is given up after the idle time plus one interval for each unanswered probe.
    // For example, 4 seconds idle and 3 probes 2 seconds apart make 4 + 2 * 3 = 10, which just
    // passes.
    const int keepAlive = option(fd, IPPROTO_TCP, TCP_KEEPIDLE) +
                          option(fd, IPPROTO_TCP, TCP_KEEPINTVL) * option(fd, IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_LE(keepAlive, 10);
    // Zero would mean the system's own, much longer, timeout and would pass the upper bound below,
    // so it is ruled out first. This option is in milliseconds, while the keep-alive times are in
    // seconds.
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
    // The bytes sent before the close are read first, so the hang-up below is met on an empty
    // line.
    EXPECT_EQ(readSome(), (Bytes{0x01, 0x02}));

    bridge.closePeer();
    // Returns as soon as the port reports the closed connection, since a new failure ends the loop
    // in readSome.
    readSome();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].number, 9);
    EXPECT_NE(failures[0].text.find(bridge.url()), std::string::npos) << failures[0].text;
    // Writing and reading after the loss must be harmless and quiet: the failure count stays at
    // one.
    port.write(Bytes{0x05});
    EXPECT_TRUE(port.read().empty());
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(TcpPortTest, AddressesThatCannotBeReachedAreErrorsWithTheirReason)
{
    Listener closed(false, 0, false); // the port held, nothing listening: refused at once
    // Each error must carry both its reason and the address as given. An IPv6 address needs
    // brackets because its own colons make it impossible to tell where the port number starts.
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
        // The same port object is used for every case, so a failed open must leave it fit for
        // another attempt.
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
    // The number is kept because the listener is destroyed below and its successor must take the
    // same port for reopen to find it.
    const std::uint16_t number = bridge->port();
    ASSERT_FALSE(open(bridge->url()));
    ASSERT_TRUE(bridge->accept());
    bridge.reset(); // the bridge stops
    readSome();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_FALSE(port.reopen()); // refused, and no waiting for it

    bridge = std::make_unique<Listener>(false, 8, true, number);
    bool back = false;
    // Since reopen does not wait, a connection may need several calls to complete. A hundred tries
    // with ten milliseconds between them allow about a second.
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
    // A loss is reported once for each connection, not once for the life of the port: the
    // successful reopen makes the next loss count again.
    EXPECT_EQ(failures.size(), 2u);
}

// A bridge's name that stands for several addresses, some of which never answer (the usual
// dual-stack name whose IPv6 route is broken). Nothing leaves this machine: an address that
// does not answer is a listener on another loopback address that drops every segment it is
// sent (a socket filter that keeps nothing), so a connection to it waits as one to a
// blackholed route does.
class Unanswering {
public:
    // Takes the bridge's own port number on another loopback address, so that the addresses of one
    // name differ in nothing but the host.
    Unanswering(const char* address, std::uint16_t port)
    {
        sockaddr_in a = ipv4(address, port);
        // A one-instruction filter that returns 0, the number of bytes to keep, so each incoming
        // segment is dropped before TCP sees it.
        sock_filter keepNothing{BPF_RET | BPF_K, 0, 0, 0};
        const sock_fprog filter{1, &keepNothing};
        // The filter is attached before listen, so there is no moment at which a connection
        // request could be answered. The kernel copies the program, so the locals may go out of
        // scope afterwards.
        if (::setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0 ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0)
            throw std::runtime_error("no unanswering listener");
    }
    ~Unanswering() { ::close(fd_); }
    // The object owns its descriptor; a copy would close the same one a second time.
    Unanswering(const Unanswering&) = delete;
    Unanswering& operator=(const Unanswering&) = delete;

    static sockaddr_in ipv4(const char* address, std::uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        return a;
    }

private:
    int fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

// A resolver that answers every name with these addresses, in this order.
sub::TcpSerialPort::Resolver resolvingTo(std::vector<std::string> addresses, std::uint16_t port)
{
    // The addresses and the port are captured by value, because the resolver is called long after
    // this function has returned. The name asked for is ignored and the error text is left
    // untouched.
    return [addresses, port](const sub::NetworkAddress&, std::string&) {
        std::vector<sub::TcpSerialPort::Address> found;
        for (const std::string& a : addresses) {
            sub::TcpSerialPort::Address address;
            const sockaddr_in in = Unanswering::ipv4(a.c_str(), port);
            // The address is copied byte by byte into storage that fits either family, and the
            // length tells how much of it is in use.
            std::memcpy(&address.storage, &in, sizeof in);
            address.length = sizeof in;
            found.push_back(address);
        }
        return found;
    };
}

std::string peerOf(int fd)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    char text[INET_ADDRSTRLEN] = "";
    // A closed or unconnected descriptor gives an empty string, which compares unequal to an
    // expected address instead of ending the test.
    if (fd >= 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

TEST(TcpPortAddresses, EachAddressOfTheNameIsTriedWithinTheConnectTime)
{
    FakeClock clock; // the connect time passes on it
    Listener bridge; // 127.0.0.1
    Unanswering silent2("127.0.0.2", bridge.port()), silent3("127.0.0.3", bridge.port());
    const struct {
        const char* name;
        std::vector<std::string> addresses;
    } cases[] = {
        {"one that does not answer first", {"127.0.0.2", "127.0.0.1"}},
        {"two that do not answer first", {"127.0.0.2", "127.0.0.3", "127.0.0.1"}},
        {"one that refuses first", {"127.0.0.4", "127.0.0.1"}}, // nothing listens there
        {"one that answers first", {"127.0.0.1", "127.0.0.2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sub::TcpSerialPort port(resolvingTo(c.addresses, bridge.port()), clock.deadlines());
        const auto started = clock.time;
        const auto error = port.open("tcp://bridge.test:" + std::to_string(bridge.port()));
        ASSERT_FALSE(error) << error->text;
        EXPECT_LT(clock.time - started, sub::TcpSerialPort::kConnectTimeout);
        EXPECT_EQ(peerOf(port.descriptor()), "127.0.0.1");
        ASSERT_TRUE(bridge.accept());
        bridge.send({0x42});
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(port.read(), Bytes{0x42});
    }

    // None answers: the three seconds are for them all, not for each.
    sub::TcpSerialPort port(resolvingTo({"127.0.0.2", "127.0.0.3"}, bridge.port()), clock.deadlines());
    const auto started = clock.time;
    const auto error = port.open("tcp://bridge.test:" + std::to_string(bridge.port()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number, 12) << error->text;
    EXPECT_EQ(clock.time - started, sub::TcpSerialPort::kConnectTimeout);
}

// Reconnecting never waits: the addresses are tried over several calls, the next beside the
// one that does not answer.
TEST(TcpPortAddresses, ReconnectingTriesEachAddressInTurnWithoutWaiting)
{
    FakeClock clock;
    Listener bridge;
    Unanswering silent("127.0.0.2", bridge.port());
    sub::TcpSerialPort port(resolvingTo({"127.0.0.2", "127.0.0.1"}, bridge.port()), clock.deadlines());
    std::vector<sub::PortError> failures;
    port.onFailure = [&](const sub::PortError& e) { failures.push_back(e); };
    ASSERT_FALSE(port.open("tcp://bridge.test:" + std::to_string(bridge.port())));
    ASSERT_TRUE(bridge.accept());
    bridge.closePeer();
    for (int i = 0; i < 100 && failures.empty(); ++i) {
        port.read();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(failures.size(), 1u);

    // Called as the reconnection does, every so often; each call only looks.
    bool back = false;
    for (int call = 0; call < 20 && !back; ++call) {
        const auto started = clock.time;
        back = port.reopen();
        EXPECT_EQ(clock.time, started) << "a call that waited";
        if (back) break;
        clock.advance(100ms);
        std::this_thread::sleep_for(5ms); // for loopback to answer
    }
    ASSERT_TRUE(back) << "not back within two seconds";
    EXPECT_EQ(peerOf(port.descriptor()), "127.0.0.1");
    ASSERT_TRUE(bridge.accept());
    bridge.send({0x07});
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(port.read(), Bytes{0x07});
}

} // namespace

namespace {

// A frame meets a buffer that stays full (a bridge that stopped reading): it waits for room
// as long as a frame may, on the port's clock, and then gives up.
TEST(WholeWrite, AFullBufferIsWaitedForAsLongAsAFrameMayThenGivenUp)
{
    FakeClock clock;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const Bytes filler(4096, 0x55);
    while (::send(pair[0], filler.data(), filler.size(), MSG_DONTWAIT) > 0) {
    }
    while (::send(pair[0], filler.data(), 1, MSG_DONTWAIT) > 0) {
    }
    const Bytes frame{0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x00, 0x95};
    const auto started = clock.time;
    EXPECT_EQ(sub::writeWhole(pair[0], frame, true, clock.deadlines()), EAGAIN);
    EXPECT_EQ(clock.time - started, sub::kRoomWait);
    ::close(pair[0]);
    ::close(pair[1]);
}

} // namespace
