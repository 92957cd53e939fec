// SPDX-License-Identifier: GPL-3.0-or-later
// The real console executable on bridges it cannot reach: a clear error and exit status 1.
// Nothing leaves this machine: a port nobody listens on is refused, and a listener whose
// backlog is full leaves the connection unanswered.
#include "serial/tcpport.h"

#include "fakeclock.h"
#include "listener.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

namespace {

using namespace std::chrono_literals;

struct Ended {
    int exitCode = -1;
    QString stderrText;
};

Ended runConsole(const std::string& device)
{
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, {"--port", QString::fromStdString(device)});
    if (!console.waitForFinished(20000)) return {};
    return {console.exitStatus() == QProcess::NormalExit ? console.exitCode() : -1,
            QString::fromLocal8Bit(console.readAllStandardError())};
}

// A listener that queues one connection and answers no more: the one is made here.
struct Unanswering {
    Unanswering()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(listener.port());
        ::connect(filler, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    ~Unanswering() { ::close(filler); }

    Listener listener{false, 0};
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

TEST(BridgeFaults, ARefusedConnectionIsAPortErrorWithItsReason)
{
    Listener closed(false, 0, false);
    const Ended ended = runConsole(closed.url());
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_EQ(ended.stderrText.trimmed(),
              QString::fromUtf8("串口错误 1：没有这个串口设备：Connection refused (%1)").arg(QString::fromStdString(closed.url())));
}

TEST(BridgeFaults, ABridgeThatDoesNotAnswerInThreeSecondsIsAPortError)
{
    Unanswering bridge;
    const auto started = std::chrono::steady_clock::now();
    const Ended ended = runConsole(bridge.listener.url());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_EQ(ended.stderrText.trimmed(),
              QString::fromUtf8("串口错误 12：连接串口服务器超时：no connection within 3 s (%1)")
                  .arg(QString::fromStdString(bridge.listener.url())));
    EXPECT_GE(took, 3s); // it did wait the three seconds, and not for the system's own minutes
}

TEST(BridgeFaults, ABadAddressIsAPortErrorSayingWhatIsWrong)
{
    const Ended ended = runConsole("tcp://[::1:4001");
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_TRUE(ended.stderrText.contains(QString::fromUtf8("串口错误 1："))) << ended.stderrText.toStdString();
    EXPECT_TRUE(ended.stderrText.contains("closing bracket")) << ended.stderrText.toStdString();
}

// Reconnecting runs in the window's tick: a connection that is not answered must not hold
// it, and is looked at again in the next try.
TEST(BridgeFaults, ReconnectingToAnUnansweringBridgeNeverWaitsAndGoesOnLater)
{
    Unanswering bridge;
    FakeClock clock;
    sub::TcpSerialPort port(sub::TcpSerialPort::systemResolver, clock.deadlines());
    // At start, waiting is allowed: three seconds, then the error.
    ASSERT_TRUE(port.open(bridge.listener.url()));

    const auto before = clock.time;
    EXPECT_FALSE(port.reopen());
    EXPECT_EQ(clock.time, before); // a blocking connect takes 3 s here

    ASSERT_TRUE(bridge.listener.accept()); // room again: the system's next attempt gets in
    bool back = false;
    for (int i = 0; i < 400 && !back; ++i) {
        back = port.reopen();
        if (!back) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(back);
}

// Sets the loopback of the calling thread's network namespace up or down.
bool setLoopback(bool up)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(up ? request.ifr_flags | IFF_UP : request.ifr_flags & ~IFF_UP);
    done = done && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return done;
}

// A bridge that goes silent without closing (its power or cable gone): keep-alive ends the
// line. In a network namespace of the test's own, whose loopback is then taken down, so
// that the probes go unanswered and nothing else on the machine is touched.
TEST(BridgeFaults, ABridgeThatFallsSilentIsAHangUpWithinTenSeconds)
{
    std::string skipped;
    std::optional<sub::PortError> failure;
    std::chrono::steady_clock::duration took{};
    std::thread inOwnNamespace([&] {
        if (::unshare(CLONE_NEWNET) != 0 || !setLoopback(true)) {
            skipped = std::string("no network namespace of its own: ") + std::strerror(errno);
            return;
        }
        Listener bridge;
        sub::TcpSerialPort port;
        port.onFailure = [&](const sub::PortError& e) { failure = e; };
        if (port.open(bridge.url()) || !bridge.accept()) return;
        bridge.send({0x01});
        std::this_thread::sleep_for(100ms);
        port.read();

        setLoopback(false);
        const auto silent = std::chrono::steady_clock::now();
        while (!failure && std::chrono::steady_clock::now() - silent < 20s) {
            port.read(); // the tick
            std::this_thread::sleep_for(100ms);
        }
        took = std::chrono::steady_clock::now() - silent;
    });
    inOwnNamespace.join();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->number, 9) << failure->text;
    EXPECT_LE(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

} // namespace
