#include "serial/commandlink.h"
#include "serial/portname.h"
#include "serial/qtserialport.h"

#include "pseudoterminal.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lets Qt's event loop move what arrived into the port until `count` bytes were read.
Bytes readFor(sub::SerialPort& port, std::size_t count, int ms = 2000)
{
    Bytes got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < count && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const Bytes chunk = port.read();
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    return got;
}

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class PtyPort : public testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("SUBCONSOLE_COM1", pty.device().c_str(), 1);
        port.setCommPort(1);
        port.onFailure = [this](const sub::PortError& e) { failures.push_back(e); };
        const auto error = port.open();
        ASSERT_FALSE(error) << error->number << " " << error->text;
    }

    Pty pty;
    sub::QtSerialPort port;
    std::vector<sub::PortError> failures;
};

TEST_F(PtyPort, PortOneMapsToTheDeviceInTheEnvironment)
{
    EXPECT_EQ(port.device(), pty.device());
    // A pseudo-terminal has no modem lines: that is no failure.
    settle(50);
    EXPECT_TRUE(failures.empty());
}

TEST_F(PtyPort, SelfTestFrameReachesTheLineExactly)
{
    sub::CommandLink link{port};
    link.send(sub::selfTestFrame());
    EXPECT_EQ(pty.read(9, std::chrono::milliseconds(500)), (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x00, 0x95}));
}

TEST_F(PtyPort, ReceivedBytesArriveRawInOrderAndOnce)
{
    pty.write({0x00, 0x1A, 0x7F, 0x80, 0xFF});
    pty.write({0x0D, 0x0A, 0x11, 0x13, 0x03});
    EXPECT_EQ(readFor(port, 10), (Bytes{0x00, 0x1A, 0x7F, 0x80, 0xFF, 0x0D, 0x0A, 0x11, 0x13, 0x03}));
    settle(50);
    EXPECT_TRUE(port.read().empty());
}

TEST_F(PtyPort, BytesThatArriveDuringThePauseComeWithTheNextRead)
{
    sub::CommandLink link{port, [this](std::chrono::milliseconds) { pty.write({0x01, 0x02, 0x03}); }};
    link.send(sub::selfTestFrame());
    EXPECT_EQ(readFor(port, 3), (Bytes{0x01, 0x02, 0x03}));
}

TEST_F(PtyPort, MoreThanTheReadBufferIsKeptUntilLaterReads)
{
    Bytes burst(3000);
    for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i * 7);
    pty.write(burst);
    EXPECT_EQ(readFor(port, burst.size(), 5000), burst);
}

TEST_F(PtyPort, ReadWithNothingPendingReturnsEmptyAtOnce)
{
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(port.read().empty());
    EXPECT_LT(timer.elapsed(), 50);
}

TEST_F(PtyPort, SecondOpenOfTheSameDeviceFails)
{
    sub::QtSerialPort second;
    second.setCommPort(1);
    const auto error = second.open();
    ASSERT_TRUE(error);
    EXPECT_NE(error->number, 0);
    EXPECT_FALSE(error->text.empty());
}

TEST_F(PtyPort, HangUpIsReportedOnceAndThePortCloses)
{
    pty.hangUp();
    settle(300);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].number, 0);
    EXPECT_NE(failures[0].text.find(pty.device()), std::string::npos);
    EXPECT_TRUE(port.read().empty());
    port.write(Bytes{0x01}); // does nothing, reports nothing
    settle(50);
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(PtyPort, ReadsThatFindNothingLeaveAHealthyLineOpen)
{
    // Another reader on the device takes what was announced to the port: the port's read
    // finds nothing, with whatever errno was left over. The line is fine and must stay open.
    std::atomic<bool> done = false;
    std::thread rival([&] {
        while (!done) pty.takeFromConsolesEnd();
    });
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000 && failures.empty()) {
        pty.write({0x10, 0x87});
        settle(2);
        port.read();
    }
    done = true;
    rival.join();
    EXPECT_TRUE(failures.empty()) << failures.front().text;
    pty.write({0x42});
    EXPECT_EQ(readFor(port, 1), Bytes{0x42});
}

TEST(LinkEnd, ReadSideErrorsEndTheLinkOnlyWhenTheLineHungUp)
{
    const struct {
        const char* name;
        QSerialPort::SerialPortError error;
        bool endsHealthy, endsHungUp;
    } cases[] = {
        {"read error", QSerialPort::ReadError, false, true},
        {"resource error", QSerialPort::ResourceError, false, true},
        {"unknown error", QSerialPort::UnknownError, false, true},
        {"write error", QSerialPort::WriteError, true, true},
        {"permission error", QSerialPort::PermissionError, true, true},
        {"no modem lines", QSerialPort::UnsupportedOperationError, false, false},
        {"timeout", QSerialPort::TimeoutError, false, false},
        {"no error", QSerialPort::NoError, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sub::QtSerialPort::endsTheLink(c.error, false), c.endsHealthy) << c.name;
        EXPECT_EQ(sub::QtSerialPort::endsTheLink(c.error, true), c.endsHungUp) << c.name;
    }
}

TEST(LineHungUp, TellsAHangUpFromALineWithNothingToRead)
{
    Pty pty;
    const int fd = ::open(pty.device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(sub::QtSerialPort::lineHungUp(fd));
    pty.write({0x01});
    EXPECT_FALSE(sub::QtSerialPort::lineHungUp(fd));
    pty.hangUp();
    EXPECT_TRUE(sub::QtSerialPort::lineHungUp(fd));
    ::close(fd);
}

TEST(MissingDevice, OpenFailsWithNumberAndText)
{
    ::setenv("SUBCONSOLE_COM1", "/dev/does-not-exist-subconsole", 1);
    sub::QtSerialPort port;
    port.setCommPort(1);
    const auto error = port.open();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number, static_cast<int>(QSerialPort::DeviceNotFoundError));
    EXPECT_NE(error->text.find("/dev/does-not-exist-subconsole"), std::string::npos);
    port.write(Bytes{0xB3}); // nothing to write to, and nothing reported
}

TEST(PortDevice, MapsPortOne)
{
    ::unsetenv("SUBCONSOLE_COM1");
    EXPECT_EQ(sub::portDevice(1), "/dev/ttyS0");
    EXPECT_EQ(sub::portDevice(2), "/dev/ttyS1");
    ::setenv("SUBCONSOLE_COM1", "/dev/ttyUSB0", 1);
    EXPECT_EQ(sub::portDevice(1), "/dev/ttyUSB0");
    EXPECT_EQ(sub::portDevice(2), "/dev/ttyS1");
    ::setenv("SUBCONSOLE_COM1", "", 1);
    EXPECT_EQ(sub::portDevice(1), "/dev/ttyS0");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
