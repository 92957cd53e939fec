// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator as a process: the files it cannot write, what its replay of a raw capture
// refuses, and that a console reading slower than the capture was recorded still gets every byte.
#include "recording/rawcapture.h"

#include "scratchdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// subsim with `args`, its standard output and error in a pipe.
class Subsim {
public:
    explicit Subsim(std::vector<std::string> args)
    {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            std::vector<char*> argv{const_cast<char*>(SUBSIM_EXECUTABLE)};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~Subsim()
    {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    // Its output up to the first line end, waiting at most `patience`.
    std::string line(std::chrono::milliseconds patience = 5s)
    {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + patience;
        char c = 0;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (::read(out_, &c, 1) != 1 || c == '\n') break;
            text += c;
        }
        return text;
    }
    // Its exit status; -1 when it is still running after `patience`.
    int status(std::chrono::milliseconds patience = 5s)
    {
        const auto until = std::chrono::steady_clock::now() + patience;
        int raw = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) return status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
};

class SubsimReplay : public testing::Test {
protected:

    // A capture of `seconds`, `perRead` bytes every 100 ms, counting up.
    std::string capture(int seconds, Bytes& bytes, int perRead = 96)
    {
        const fs::path file = dir / "dive.raw";
        std::ofstream out(file);
        out << sub::kRawCaptureHeading << "\n";
        for (int tick = 1; tick <= seconds * 10; ++tick) {
            Bytes read;
            for (int i = 0; i < perRead; ++i) read.push_back(static_cast<std::uint8_t>(bytes.size() + read.size()));
            out << sub::rawCaptureLine(tick * 100, read);
            bytes.insert(bytes.end(), read.begin(), read.end());
        }
        return file.string();
    }

    ScratchDir scratch{"subsim-replay-test"};
    const fs::path dir = scratch.path();
};

TEST_F(SubsimReplay, RefusesASpeedItCannotHonourOrWithoutAReplay)
{
    Bytes bytes;
    const std::string file = capture(1, bytes);
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--speed", "2"}, "--speed is for --replay"},
        {{"--replay", file, "--speed", "inf"}, "at most 10"},
        {{"--replay", file, "--speed", "1e9"}, "at most 10"},
        {{"--replay", file, "--speed", "100"}, "at most 10"},
        {{"--replay", file, "--speed", "nan"}, "at most 10"},
        {{"--replay", file, "--speed", "0"}, "above 0"},
    };
    for (const auto& c : cases) {
        Subsim sim(c.args);
        EXPECT_NE(sim.line().find(c.says), std::string::npos) << c.args.back();
        EXPECT_EQ(sim.status(), 2) << c.args.back();
    }
}

// A file it is told to write and cannot is said at once, before the line opens, whichever it
// is: a log of the frames it never kept would pass for a console that sent none.
TEST_F(SubsimReplay, AFileItCannotWriteIsSaidBeforeTheLineOpens)
{
    const std::string nowhere = (dir / "no-such-folder" / "file").string();
    for (const char* option : {"--log", "--truth"}) {
        Subsim sim({option, nowhere});
        const std::string said = sim.line(2s);
        EXPECT_NE(said.find(std::string("subsim: ") + option + " " + nowhere), std::string::npos) << option << ": " << said;
        EXPECT_EQ(sim.status(2s), 1) << option;
    }
}

TEST_F(SubsimReplay, WhatIsNotACaptureIsRefusedAtOnce)
{
    const fs::path fifo = dir / "fifo.raw";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir / "other.raw") << "# subconsole raw capture 9\n100 00\n";
    for (const std::string& path : {std::string("/dev/zero"), fifo.string(), (dir / "other.raw").string()}) {
        Subsim sim({"--replay", path});
        EXPECT_NE(sim.line(2s).find(path), std::string::npos) << path;
        EXPECT_EQ(sim.status(2s), 2) << path;
    }
}

// A console that stops reading for a while (a busy machine) while 100 kB fall due: the replay
// waits for it instead of losing what the line could not hold.
TEST_F(SubsimReplay, AConsoleThatFallsBehindGetsEveryByteInOrder)
{
    Bytes sent;
    const std::string file = capture(10, sent, 1000);
    Subsim sim({"--replay", file, "--speed", "10"});
    const std::string device = sim.line();
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << device;
    std::this_thread::sleep_for(1500ms);
    Bytes received;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (received.size() < sent.size() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
        std::uint8_t buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) received.insert(received.end(), buffer, buffer + n);
    }
    ::close(fd);
    EXPECT_EQ(received, sent);
}

} // namespace
