// SPDX-License-Identifier: GPL-3.0-or-later
// The console, with and without its windows, whose stdout and stderr nobody reads: a terminal
// held by Ctrl+S (a stalled ssh session) or a pipe that is full. The run goes on (the recording
// gets its rows) and a SIGTERM ends it in order within a second.
#include "consoleprocess.h"
#include "pseudoterminal.h"
#include "textlines.h"

#include "telemetry/decoding.h"
#include "tools/loopback.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

void feed(Pty& line, double seconds)
{
    for (int i = 0; i < seconds * 10; ++i) {
        std::vector<std::uint8_t> f;
        f.reserve(sub::kStreamMarker.size() + sub::Record::kSize);
        f.assign(sub::kStreamMarker.begin(), sub::kStreamMarker.end());
        sub::recordOf(sub::Field::CurrentDepth, static_cast<std::uint16_t>(10 + i)).appendTo(f);
        line.write(f);
        QThread::msleep(100);
    }
}

// Where the console's stdout and stderr go, and who holds them: the path to open.
class HeldStreams {
public:
    virtual ~HeldStreams() = default;
    virtual std::string path() const = 0;
};

// A terminal with its output stopped, as Ctrl+S stops it.
class HeldTerminal final : public HeldStreams {
public:
    HeldTerminal()
    {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        path_ = name;
        ::tcflow(slave_, TCOOFF);
    }
    ~HeldTerminal() override
    {
        ::tcflow(slave_, TCOON);
        ::close(slave_);
        ::close(master_);
    }
    std::string path() const override { return path_; }

private:
    int master_ = -1, slave_ = -1;
    std::string path_;
};

// A named pipe that is full, its reader reading nothing.
class FullPipe final : public HeldStreams {
public:
    explicit FullPipe(const std::filesystem::path& dir) : path_((dir / "held").string())
    {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string block(4096, 'x');
        while (::write(writer, block.data(), block.size()) > 0) {}
        while (::write(writer, block.data(), 1) > 0) {}
        ::close(writer);
    }
    ~FullPipe() override { ::close(reader_); }
    std::string path() const override { return path_; }

private:
    std::string path_;
    int reader_ = -1;
};

struct HeldCase {
    const char* name;
    bool windows;
    std::function<std::unique_ptr<HeldStreams>(const std::filesystem::path&)> hold;
    QStringList more{}; // what else the console is asked to do
    // The log's last entry: the end, unless something is said after it.
    const char* lastWords = "\t运行结束：收到信号 SIGTERM";
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class StreamsNobodyReads : public testing::TestWithParam<HeldCase> {};

TEST_P(StreamsNobodyReads, HoldUpNeitherTheRunNorItsEnd)
{
    const HeldCase& c = GetParam();
    Pty line;
    TempDir dir, recording;
    const std::unique_ptr<HeldStreams> held = c.hold(dir.path());
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (c.windows) env.insert("QT_QPA_PLATFORM", "offscreen");
    else env.remove("QT_QPA_PLATFORM");
    console.setProcessEnvironment(env);
    console.setStandardOutputFile(QString::fromStdString(held->path()));
    console.setStandardErrorFile(QString::fromStdString(held->path()));
    QStringList args{"--port", QString::fromStdString(line.device()), "--record",
                     QString::fromStdString(recording.path().string())};
    if (!c.windows) args << "--headless";
    args << c.more;
    console.start(SUBCONSOLE_EXECUTABLE, args);
    ASSERT_TRUE(console.waitForStarted(5000));
    feed(line, 2);

    // A row a tick that brought a reading, though "recording to …" could not be said.
    ASSERT_EQ(recording.files(".csv").size(), 1u);
    EXPECT_GE(linesOf(recording.files(".csv")[0]).size(), 10u);

    QElapsedTimer ending;
    ending.start();
    ::kill(static_cast<pid_t>(console.processId()), SIGTERM);
    const bool ended = console.waitForFinished(1000);
    if (!ended) {
        console.kill();
        console.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "SIGTERM had not ended it after a second";
    EXPECT_LE(ending.elapsed(), 1000);
    EXPECT_EQ(console.exitCode(), 128 + SIGTERM);
    const auto log = linesOf(recording.files("-log.txt")[0]);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.ends_with("\t运行结束：收到信号 SIGTERM"); }),
              log.end());
    EXPECT_NE(log.back().find(c.lastWords), std::string::npos) << log.back();
}

INSTANTIATE_TEST_SUITE_P(
    Held, StreamsNobodyReads,
    testing::Values(HeldCase{"HeadlessOnAHeldTerminal", false, [](auto&) { return std::make_unique<HeldTerminal>(); }},
                    HeldCase{"WindowsOnAHeldTerminal", true, [](auto&) { return std::make_unique<HeldTerminal>(); }},
                    HeldCase{"HeadlessOnAFullPipe", false,
                             [](const std::filesystem::path& d) { return std::make_unique<FullPipe>(d); }},
                    HeldCase{"WindowsOnAFullPipe", true,
                             [](const std::filesystem::path& d) { return std::make_unique<FullPipe>(d); }},
                    // Where the page is served is said at the start, and cannot be said either.
                    HeldCase{"ServingOnAHeldTerminal", false, [](auto&) { return std::make_unique<HeldTerminal>(); },
                             {"--serve", "0"}},
                    // The broker's absence is said from the publishing's thread, and what it
                    // never took at the end from the run's.
                    HeldCase{"PublishingToNoBrokerOnAHeldTerminal", false,
                             [](auto&) { return std::make_unique<HeldTerminal>(); },
                             {"--mqtt", QString("mqtt://127.0.0.1:%1/held").arg(loopback::freePort())},
                             "\t运行结束时MQTT服务器未连接，未能发布："}),
    [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

} // namespace
