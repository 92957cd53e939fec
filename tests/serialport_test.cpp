// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/pacedsender.h"
#include "serial/linestate.h"
#include "serial/portdevice.h"
#include "serial/posixserialport.h"
#include "serial/qtserialport.h"

#include "pseudoterminal.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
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

// The contract every serial backend keeps, on a real pseudo-terminal: the QSerialPort one
// and the POSIX one that reads only when asked.
template <typename Port>
class PtyPort : public testing::Test {
protected:
    void SetUp() override
    {
        port.onFailure = [this](const sub::PortError& e) { failures.push_back(e); };
        const auto error = port.open(pty.device());
        ASSERT_FALSE(error) << error->number << " " << error->text;
    }

    // As the console runs: events handled and the port read, for `ms`. What is read is
    // dropped.
    void run(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            port.read();
        }
    }

    Pty pty;
    Port port;
    std::vector<sub::PortError> failures;
};

using Backends = testing::Types<sub::QtSerialPort, sub::PosixSerialPort>;
struct BackendName {
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, sub::QtSerialPort> ? "QSerialPort" : "Posix";
    }
};
TYPED_TEST_SUITE(PtyPort, Backends, BackendName);

TYPED_TEST(PtyPort, OpensTheDeviceItIsGiven)
{
    this->port.write(Bytes{0x42});
    EXPECT_EQ(this->pty.read(1, std::chrono::milliseconds(500)), Bytes{0x42});
    // A pseudo-terminal has no modem lines: that is no failure.
    this->run(50);
    EXPECT_TRUE(this->failures.empty());
}

TYPED_TEST(PtyPort, SelfTestFrameReachesTheLineExactly)
{
    sub::PacedSender sender{this->port};
    sender.send(sub::selfTestFrame());
    EXPECT_EQ(this->pty.read(9, std::chrono::milliseconds(500)), (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x00, 0x95}));
}

TYPED_TEST(PtyPort, ReceivedBytesArriveRawInOrderAndOnce)
{
    this->pty.write({0x00, 0x1A, 0x7F, 0x80, 0xFF});
    this->pty.write({0x0D, 0x0A, 0x11, 0x13, 0x03});
    EXPECT_EQ(readFor(this->port, 10), (Bytes{0x00, 0x1A, 0x7F, 0x80, 0xFF, 0x0D, 0x0A, 0x11, 0x13, 0x03}));
    EXPECT_TRUE(readFor(this->port, 1, 100).empty()); // none twice
}

TYPED_TEST(PtyPort, BytesThatArriveDuringThePauseComeWithTheNextRead)
{
    sub::PacedSender sender{this->port, [this](std::chrono::milliseconds) { this->pty.write({0x01, 0x02, 0x03}); }};
    sender.send(sub::selfTestFrame());
    EXPECT_EQ(readFor(this->port, 3), (Bytes{0x01, 0x02, 0x03}));
}

TYPED_TEST(PtyPort, MoreThanTheReadBufferIsKeptUntilLaterReads)
{
    Bytes burst(3000);
    for (std::size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<std::uint8_t>(i * 7);
    this->pty.write(burst);
    EXPECT_EQ(readFor(this->port, burst.size(), 5000), burst);
}

TYPED_TEST(PtyPort, ReadWithNothingPendingReturnsEmptyAtOnce)
{
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(this->port.read().empty());
    EXPECT_LT(timer.elapsed(), 50);
}

TYPED_TEST(PtyPort, SecondOpenOfTheSameDeviceFails)
{
    TypeParam second;
    const auto error = second.open(this->pty.device());
    ASSERT_TRUE(error);
    EXPECT_NE(error->number, 0);
    EXPECT_FALSE(error->text.empty());
}

TYPED_TEST(PtyPort, HangUpIsReportedOnceAndThePortCloses)
{
    this->pty.hangUp();
    this->run(300);
    ASSERT_EQ(this->failures.size(), 1u);
    EXPECT_NE(this->failures[0].number, 0);
    EXPECT_NE(this->failures[0].text.find(this->pty.device()), std::string::npos);
    EXPECT_TRUE(this->port.read().empty());
    this->port.write(Bytes{0x01}); // does nothing, reports nothing
    this->run(50);
    EXPECT_EQ(this->failures.size(), 1u);
}

TYPED_TEST(PtyPort, ReadsThatFindNothingLeaveAHealthyLineOpen)
{
    // Another reader on the device takes what was announced to the port: the port's read
    // finds nothing, with whatever errno was left over. The line is fine and must stay open.
    std::atomic<bool> done = false;
    std::thread rival([&] {
        while (!done) this->pty.takeFromConsolesEnd();
    });
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1000 && this->failures.empty()) {
        this->pty.write({0x10, 0x87});
        this->run(2);
        this->port.read();
    }
    done = true;
    rival.join();
    EXPECT_TRUE(this->failures.empty()) << this->failures.front().text;
    this->pty.write({0x42});
    EXPECT_EQ(readFor(this->port, 1), Bytes{0x42});
}

TYPED_TEST(PtyPort, LineIsRaw9600EightNoneOneWithoutFlowControl)
{
    termios t{};
    ASSERT_EQ(::tcgetattr(this->pty.consolesEnd(), &t), 0);
    EXPECT_EQ(::cfgetispeed(&t), B9600);
    EXPECT_EQ(::cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
}

TYPED_TEST(PtyPort, TheOtherBackendCannotOpenTheSameDevice)
{
    using Other = std::conditional_t<std::is_same_v<TypeParam, sub::QtSerialPort>, sub::PosixSerialPort, sub::QtSerialPort>;
    Other other;
    const auto error = other.open(this->pty.device());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number, 2) << error->text;
}

template <typename Port>
class Missing : public testing::Test {};
TYPED_TEST_SUITE(Missing, Backends, BackendName);

TYPED_TEST(Missing, OpenFailsWithNumberAndText)
{
    TypeParam port;
    const auto error = port.open("/dev/does-not-exist-subconsole");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number, 1);
    EXPECT_NE(error->text.find("/dev/does-not-exist-subconsole"), std::string::npos);
    port.write(Bytes{0xB3}); // nothing to write to, and nothing reported
    EXPECT_TRUE(port.read().empty());
}

// A user refused a device for want of its group is told which group and how to join it, by
// either backend: a child process that is nobody opens a pseudo-terminal of the dialout group.
template <typename Port>
class OutsideTheDevicesGroup : public testing::Test {};
// What opening `device` with a Port says, as `user` (a forked child that becomes that user):
// "NUMBER TEXT" of the error, or "opened".
template <typename Port>
std::string openAs(const passwd& user, const std::string& device)
{
    int report[2];
    if (::pipe(report) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user.pw_gid) != 0 || ::setuid(user.pw_uid) != 0) ::_exit(2);
        Port port;
        const auto error = port.open(device);
        const std::string text = error ? std::to_string(error->number) + " " + error->text : "opened";
        ::write(report[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    return text;
}

TYPED_TEST_SUITE(OutsideTheDevicesGroup, Backends, BackendName);

TYPED_TEST(OutsideTheDevicesGroup, TheErrorNamesTheGroupAndHowToJoinIt)
{
    const passwd* nobody = ::getpwnam("nobody");
    const group* dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || !nobody || !dialout) GTEST_SKIP() << "needs root, to give the device a group and open it as another user";
    Pty pty;
    ASSERT_EQ(::chown(pty.device().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(pty.device().c_str(), 0660), 0);
    const std::string text = openAs<TypeParam>(*nobody, pty.device());
    EXPECT_TRUE(text.starts_with("2 没有权限打开串口")) << text;
    EXPECT_TRUE(text.ends_with("(" + pty.device() + ")：用户不在 dialout 组中（sudo usermod -aG dialout $USER，然后重新登录）")) << text;
}

// Where the lock of `device` lies: where a port that holds it puts it.
std::string lockPathOf(const std::string& device)
{
    sub::PosixSerialPort holder;
    if (holder.open(device)) return {};
    return lockFileOf(device);
}

TEST(PortLock, ALockNamingNoLiveProcessIsTakenOver)
{
    Pty pty;
    const std::string lock = lockPathOf(pty.device());
    ASSERT_FALSE(lock.empty());
    // The last: a live process, but not the program that wrote the lock (its number reused).
    const std::string reused = std::to_string(::getpid()) + "\nanother-program\nhost\n";
    for (const std::string& content : {std::string(""), std::string("garbage\n"), std::string("\x01\x02\x03"),
                                       std::string("  4194305\n"), std::string("0\nsubconsole\nhost\n"),
                                       std::string("-1\n"), reused}) {
        SCOPED_TRACE(testing::PrintToString(content));
        { std::ofstream(lock) << content; }
        sub::PosixSerialPort port;
        const auto error = port.open(pty.device());
        EXPECT_FALSE(error) << error->text;
    }
    EXPECT_TRUE(lockFileOf(pty.device()).empty()); // and given back
    ::unlink(lock.c_str());                        // whatever a failure left behind
}

// Opens `device` with the POSIX port in a child process, as `user` when given, and closes it
// again: the child's exit status (0 opened, 1 refused, with the reason on stderr), or none
// when the open had not returned within 10 s.
std::optional<int> openInAChild(const std::string& device, const passwd* user = nullptr)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0)) ::_exit(2);
        int status = 0;
        {
            sub::PosixSerialPort port;
            if (const auto error = port.open(device)) {
                std::fprintf(stderr, "%s\n", error->text.c_str());
                status = 1;
            }
        }
        ::_exit(status);
    }
    for (int waited = 0; waited < 200; ++waited) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return std::nullopt;
}

// The lock directory is open to every user: what anyone leaves at a lock's name is taken over
// when it names no live process, and nothing a link names is read, written or removed.
TEST(PortLock, WhateverStandsAtTheLocksNameIsTakenOverWithoutFollowingIt)
{
    Pty pty;
    const std::string lock = lockPathOf(pty.device());
    ASSERT_FALSE(lock.empty());
    const std::string nowhere = "/nonexistent-subconsole-lock-" + std::to_string(::getpid());
    const std::string elsewhere = testing::TempDir() + "subconsole-lock-elsewhere-" + std::to_string(::getpid());
    const std::string held = std::to_string(::getpid()) + "\n"; // this process: a lock that is held
    { std::ofstream(elsewhere) << held; }
    const struct {
        const char* name;
        std::function<int()> plant;
    } cases[] = {
        {"a dangling link", [&] { return ::symlink(nowhere.c_str(), lock.c_str()); }},
        {"a link to a file naming a live process", [&] { return ::symlink(elsewhere.c_str(), lock.c_str()); }},
        {"a link to the device", [&] { return ::symlink(pty.device().c_str(), lock.c_str()); }},
        {"a FIFO", [&] { return ::mkfifo(lock.c_str(), 0644); }},
        {"a directory", [&] { return ::mkdir(lock.c_str(), 0755); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.plant(), 0) << std::strerror(errno);
        EXPECT_EQ(openInAChild(pty.device()), 0);
        struct stat st{};
        EXPECT_NE(::lstat(lock.c_str(), &st), 0) << "taken over, then given back";
        ::unlink(lock.c_str());
        ::rmdir(lock.c_str());
    }
    std::ifstream stillThere(elsewhere);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stillThere), {}), held);
    EXPECT_FALSE(std::filesystem::exists(nowhere));
    ::unlink(elsewhere.c_str());
}

// A console killed by a parent that has not waited for it yet is a zombie: kill(pid, 0)
// finds it, but it holds nothing.
TEST(PortLock, AZombieHoldsNoLock)
{
    Pty pty;
    const std::string lock = lockPathOf(pty.device());
    ASSERT_FALSE(lock.empty());
    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0); // ended, not reaped
    { std::ofstream(lock) << zombie << "\nsubconsole\nhost\n"; }
    std::optional<sub::PortError> error;
    {
        sub::PosixSerialPort port;
        error = port.open(pty.device());
    }
    ::waitpid(zombie, nullptr, 0);
    EXPECT_FALSE(error) << error->text;
    ::unlink(lock.c_str());
}

// Another user's leftover, which the lock directory's sticky bit keeps from us, locks nobody
// out either: the device is still opened exclusively.
TEST(PortLock, AStaleLockThatCannotBeTakenAwayLocksNobodyOut)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root, to plant a lock as one user and open as another";
    Pty pty;
    const std::string lock = lockPathOf(pty.device());
    ASSERT_FALSE(lock.empty());
    struct stat dir{};
    ASSERT_EQ(::stat(lock.substr(0, lock.rfind('/')).c_str(), &dir), 0);
    if (!(dir.st_mode & S_ISVTX) || !(dir.st_mode & S_IWOTH)) GTEST_SKIP() << "the lock directory is not open to all";
    ASSERT_EQ(::chmod(pty.device().c_str(), 0666), 0);
    ASSERT_EQ(::symlink("/nonexistent-subconsole-lock", lock.c_str()), 0); // root's: nobody may not remove it
    const std::optional<int> opened = openInAChild(pty.device(), nobody);
    struct stat st{};
    EXPECT_EQ(::lstat(lock.c_str(), &st), 0) << "another user's lock is left where it is";
    ::unlink(lock.c_str());
    EXPECT_EQ(opened, 0);
}

// A held lock is named in the error with its file, its process and its program; another
// user's program (a root minicom, say), whose file only they may follow, by its command name.
TEST(PortLock, AHeldLockNamesItsFileProcessAndProgram)
{
    const passwd* nobody = ::getpwnam("nobody");
    for (const bool anotherUser : {false, true}) {
        SCOPED_TRACE(anotherUser ? "held by another user's program" : "held by one of ours");
        if (anotherUser && (::geteuid() != 0 || !nobody)) GTEST_SKIP() << "needs root, to hold a lock as one user and open as another";
        Pty pty;
        const std::string lock = lockPathOf(pty.device());
        ASSERT_FALSE(lock.empty());
        ASSERT_EQ(::chmod(pty.device().c_str(), 0666), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::execlp("sleep", "sleep", "30", nullptr);
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // until it is sleep
        { std::ofstream(lock) << "      " << holder << "\n"; }
        std::string text;
        if (anotherUser) {
            text = openAs<sub::PosixSerialPort>(*nobody, pty.device());
        } else {
            sub::PosixSerialPort port;
            const auto error = port.open(pty.device());
            text = error ? std::to_string(error->number) + " " + error->text : "opened";
        }
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ::unlink(lock.c_str());
        EXPECT_TRUE(text.starts_with("2 ")) << text;
        EXPECT_NE(text.find("锁文件 " + lock + " 属于进程 " + std::to_string(holder) + " (sleep)"), std::string::npos) << text;
    }
}

// Another console's lock on the name of a device that is not there (one starting on the same
// missing device a moment earlier) makes it no less missing.
TEST(PortLock, AMissingDeviceIsNotFoundWhateverLockItsNameHas)
{
    Pty pty;
    const std::string ptyLock = lockPathOf(pty.device());
    ASSERT_FALSE(ptyLock.empty());
    const std::string lock = ptyLock.substr(0, ptyLock.rfind('/')) + "/LCK..does-not-exist-subconsole-held";
    { std::ofstream(lock) << "      " << ::getpid() << "\n"; } // held by a live process: this one
    sub::PosixSerialPort port;
    const auto error = port.open("/dev/does-not-exist-subconsole-held");
    ::unlink(lock.c_str());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->number, 1) << error->text;
}

TEST(PortLock, ALinkAndItsDeviceShareOneLock)
{
    Pty pty;
    const std::string link = testing::TempDir() + "subconsole-port-link-" + std::to_string(::getpid());
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(pty.device().c_str(), link.c_str()), 0);
    sub::PosixSerialPort first, second;
    ASSERT_FALSE(first.open(link));
    EXPECT_FALSE(lockFileOf(pty.device()).empty()); // named after the device itself
    const auto error = second.open(pty.device());
    ::unlink(link.c_str());
    ASSERT_TRUE(error) << "two ports on one line";
    EXPECT_NE(error->text.find(lockFileOf(pty.device())), std::string::npos) << error->text;
}

TEST(PortKind, WhatIsNoSerialPortIsSaidToBeNone)
{
    const std::string dir = testing::TempDir() + "subconsole-not-serial-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    { std::ofstream(dir + "/file") << "x"; }
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    for (const std::string& device : {std::string("/dev/null"), std::string("/dev/zero"), dir + "/file", dir + "/fifo", dir}) {
        SCOPED_TRACE(device);
        sub::PosixSerialPort port;
        const auto error = port.open(device);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->number, 10);
        EXPECT_NE(error->text.find("这个设备不是串口"), std::string::npos) << error->text;
        EXPECT_NE(error->text.find("(" + device + ")"), std::string::npos) << error->text;
    }
    std::filesystem::remove_all(dir);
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
    EXPECT_FALSE(sub::lineHungUp(fd));
    pty.write({0x01});
    EXPECT_FALSE(sub::lineHungUp(fd));
    pty.hangUp();
    EXPECT_TRUE(sub::lineHungUp(fd));
    ::close(fd);
}

TEST(PortDevice, PortOneIsTheOptionThenTheEnvironmentThenTheDefault)
{
    ::unsetenv("SUBCONSOLE_COM1");
    EXPECT_EQ(sub::portOneDevice(""), "/dev/ttyS0");
    EXPECT_EQ(sub::platformPortDevice(2), "/dev/ttyS1");
    EXPECT_EQ(sub::portOneDevice("/dev/ttyACM0"), "/dev/ttyACM0");
    ::setenv("SUBCONSOLE_COM1", "/dev/ttyUSB0", 1);
    EXPECT_EQ(sub::portOneDevice(""), "/dev/ttyUSB0");
    EXPECT_EQ(sub::portOneDevice("/dev/ttyACM0"), "/dev/ttyACM0");
    EXPECT_EQ(sub::platformPortDevice(2), "/dev/ttyS1");
    ::setenv("SUBCONSOLE_COM1", "", 1);
    EXPECT_EQ(sub::portOneDevice(""), "/dev/ttyS0");
    ::unsetenv("SUBCONSOLE_COM1");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
