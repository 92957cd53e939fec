// SPDX-License-Identifier: GPL-3.0-or-later
// subsim: a model submarine on the far end of a pseudo-terminal, for trying and testing the
// console without a vehicle. See --help.
#include "commandreader.h"
#include "linenoise.h"
#include "selftestanswers.h"
#include "vehicle.h"

#include "recording/capturereader.h"
#include "serial/hextext.h"
#include "telemetry/formats.h"
#include "version.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using subsim::Bytes;

constexpr double kLineRate = 960; // bytes a second at 9600 baud, 8N1
// The console reads at most 1024 bytes a tick, ten ticks a second: a capture made at the
// line's rate can be played at most this many times as fast before the console falls behind.
constexpr double kMostSpeed = 10;
// Reads of the capture waiting for the line, at most: a console that stops reading does not
// make the replay read the whole capture into memory.
constexpr std::size_t kMostQueued = 65536;

const char* const kHelpStart = R"(Usage: subsim [options]

A simulated submarine for the console. subsim opens a pseudo-terminal pair in raw mode and
prints the device path of the console's end on the first line of its output; start the
console with SUBCONSOLE_COM1 set to that path. It ends on SIGINT or SIGTERM, and when the
console has closed its end for good (for a second).

What it sends is paced at the line's rate (960 bytes a second at 9600 baud 8N1, never
faster). Ten times a second: the stream marker B3 8F 80, then a record for each of the
console's fields (id, kind, a 16-bit value low byte first), in this order, its value
step x (raw - zero) in the field's unit:
)";

const char* const kHelpEnd = R"(
The vehicle starts at the surface with target 0 (or --target's) and moves towards the
target at 0.5 m/s; motors 1 to 4 push in proportion to the depth error, 5 to 8 trim against
it, and all settle to 0 % at the target.

It reads the console's command frames (B3 8F 10 80, code, payload low and high, checksum of
bytes 2 to 6) and logs each as hex text, marking bad ones as refused and ignoring them.
Code 06 sets a new target depth of payload / 20 m. Code 05 starts a self-test: half a
second later one record 10 85 0N 00 every 100 ms, for the motors 1 to 8 in order.

Options:
  --link PATH        also make PATH a symbolic link to the console's end
  --log FILE         log the frames received to FILE instead of stderr
  --fail N[,M...]    leave these motors out of the self-test answers
  --target M         start with a target depth of M metres (0 to 60), as if the console had
                     set it: the vehicle dives at once
  --noise P          damage, drop or insert a byte with probability P for each byte sent
  --truth FILE       write what each frame carried before any --noise to FILE, a CSV
                     like the console's recording (time_ms since subsim started,
                     wall_time, each field's value), to tell what the console made of it
  --chunk            vary how the bytes are grouped into writes (1 to 48 bytes each)
  --full-rate        fill the line: send frames back to back at 960 bytes a second
  --silent           send no telemetry (an idle line); commands are still read and logged
  --replay FILE      play a raw capture recorded by the console (subconsole --record)
                     instead of the vehicle, at its recorded pace from the moment the
                     console opens the line; commands are still read and logged. Every
                     byte is played: when the console reads slower, the replay waits for
                     it. A damaged line ends the replay, named by its number.
  --speed X          with --replay: play X times as fast (0.5 half as fast; default 1;
                     at most 10, as fast as the console reads)
  --hangup-after S   close the line after S seconds, as an unplugged adapter would
  --seed N           seed for --noise and --chunk (default: from the clock)
  --help             show this help and exit
  --version          show the version and exit
)";

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

struct Options {
    std::string link;
    std::string logFile;
    std::string truthFile;
    std::set<int> failing;
    std::optional<double> target;
    double noise = 0;
    bool chunk = false;
    bool fullRate = false;
    bool silent = false;
    std::unique_ptr<sub::CaptureReader> replay;
    std::optional<sub::CapturedRead> firstRead; // read at start, so that a bad file is refused at once
    std::optional<double> speed;
    double hangupAfter = -1;
    unsigned seed = static_cast<unsigned>(Clock::now().time_since_epoch().count());
};

[[noreturn]] void usage(const std::string& problem)
{
    std::cerr << "subsim: " << problem << "\n(see subsim --help)\n";
    std::exit(2);
}

double number(const char* text, const char* option)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!end || *end || end == text) usage(std::string("not a number for ") + option + ": " + text);
    return v;
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kHelpStart << subsim::wireText() << kHelpEnd;
            std::exit(0);
        } else if (a == "--version") {
            std::cout << "subsim " SUBCONSOLE_VERSION "\n";
            std::exit(0);
        } else if (a == "--link") {
            o.link = value();
        } else if (a == "--log") {
            o.logFile = value();
        } else if (a == "--truth") {
            o.truthFile = value();
        } else if (a == "--fail") {
            std::stringstream list(value());
            for (std::string item; std::getline(list, item, ',');) {
                const int m = static_cast<int>(number(item.c_str(), "--fail"));
                if (m < 1 || m > 8) usage("--fail takes motors 1 to 8");
                o.failing.insert(m);
            }
        } else if (a == "--target") {
            o.target = number(value(), "--target");
            if (!(*o.target >= 0 && *o.target <= 60)) usage("--target takes metres from 0 to 60");
        } else if (a == "--noise") {
            o.noise = number(value(), "--noise");
            if (o.noise < 0 || o.noise > 1) usage("--noise takes a probability from 0 to 1");
        } else if (a == "--chunk") {
            o.chunk = true;
        } else if (a == "--full-rate") {
            o.fullRate = true;
        } else if (a == "--silent") {
            o.silent = true;
        } else if (a == "--replay") {
            const std::string file = value();
            std::string error;
            o.replay = sub::CaptureReader::open(file, error);
            if (!o.replay) usage(error);
            o.firstRead = o.replay->next();
            if (o.replay->failed()) usage(o.replay->error());
            if (!o.firstRead) usage(file + " holds no captured bytes");
        } else if (a == "--speed") {
            o.speed = number(value(), "--speed");
            if (!(*o.speed > 0 && *o.speed <= kMostSpeed))
                usage("--speed takes a factor above 0 and at most " + std::to_string(int(kMostSpeed)) +
                      " (the console reads at most 1024 bytes a tick)");
        } else if (a == "--hangup-after") {
            o.hangupAfter = number(value(), "--hangup-after");
        } else if (a == "--seed") {
            o.seed = static_cast<unsigned>(number(value(), "--seed"));
        } else {
            usage("unknown option " + a);
        }
    }
    if (o.speed && !o.replay) usage("--speed is for --replay");
    if (!o.truthFile.empty() && o.replay) usage("--truth is for the vehicle: a --replay has no truth of its own");
    return o;
}

// The vehicle's side of the line while it runs.
class Line {
public:
    Line(const Options& options, int master, std::ostream& log, std::ostream* truth)
        : options_(options), master_(master), log_(log), truth_(truth), rng_(options.seed), selfTest_(options.failing)
    {
        if (truth_) *truth_ << sub::csvHeading() << std::flush;
        if (options.target) vehicle_.setTargetDepthValue(static_cast<int>(std::lround(*options.target * 20)));
    }

    // One turn: the line's state, the console's commands, the vehicle, what is due to be
    // sent. False once the run is over.
    bool turn(double now)
    {
        if (options_.hangupAfter >= 0 && now >= options_.hangupAfter) {
            log_ << "hanging up after " << options_.hangupAfter << " s" << std::endl;
            return false;
        }
        // A replay waiting for the console to read also waits for room on the line.
        pollfd p{master_, static_cast<short>(options_.replay && !queue_.empty() ? POLLIN | POLLOUT : POLLIN), 0};
        const double untilSend = queue_.empty() || options_.replay ? 0.002 : nextSend_ - now;
        ::poll(&p, 1, std::clamp(static_cast<int>(untilSend * 1000), 0, 2));
        if (p.revents & POLLHUP) return waitForConsole(now);
        if (!connected_) connectedAt_ = now;
        connected_ = true;
        hungUpSince_ = -1;

        if (p.revents & POLLIN) readCommands(now);
        vehicle_.step(now - lastStep_);
        lastStep_ = now;
        produce(now);
        send(now);
        return true;
    }

private:
    // Nobody holds the console's end: before it first opens, or after it closed. Nothing is
    // sent and nothing piles up to be sent later; closed for a second ends the run.
    bool waitForConsole(double now)
    {
        if (connected_) {
            if (hungUpSince_ < 0) hungUpSince_ = now;
            if (now - hungUpSince_ > 1.0) {
                log_ << "the console closed the line" << std::endl;
                return false;
            }
        }
        ::usleep(20000);
        queue_.clear();
        nextFrame_ = now;
        return true;
    }

    void readCommands(double now)
    {
        std::uint8_t buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return;
        const auto result = reader_.feed(Bytes(buf, buf + n));
        if (!result.stray.empty()) log_ << "stray " << sub::hexText(result.stray) << std::endl;
        for (const subsim::Command& c : result.commands) {
            log_ << sub::hexText(c.bytes);
            if (!c.accepted) {
                log_ << " refused: " << c.reason << std::endl;
                continue;
            }
            switch (*c.code) {
            case sub::CommandCode::TargetDepth:
                vehicle_.setTargetDepthValue(c.payload);
                log_ << " target depth " << vehicle_.target() << " m" << std::endl;
                break;
            case sub::CommandCode::SelfTest:
                selfTest_.start(now);
                log_ << " self-test" << std::endl;
                break;
            }
        }
    }

    // Self-test answers as they fall due; a frame ten times a second, or whenever the line
    // would otherwise fall idle with --full-rate.
    void produce(double now)
    {
        if (options_.silent) return;
        if (options_.replay) return replay(now);
        const Bytes answers = selfTest_.due(now);
        queue_.insert(queue_.end(), answers.begin(), answers.end());
        if (now >= nextFrame_ || (options_.fullRate && queue_.size() < 48)) {
            if (truth_) writeTruth(now);
            const Bytes frame = subsim::addNoise(vehicle_.frame(), options_.noise, rng_);
            queue_.insert(queue_.end(), frame.begin(), frame.end());
            if (now >= nextFrame_) nextFrame_ += 0.1;
        }
    }

    // Flushed a line at a time: a test reads it while the simulator runs.
    void writeTruth(double now)
    {
        const std::chrono::milliseconds since(static_cast<long long>(now * 1000));
        *truth_ << sub::csvRow({since, std::chrono::system_clock::now()}, vehicle_.sent()) << std::flush;
    }

    // The capture's reads as they fall due, counted from when the console opened the line.
    void replay(double now)
    {
        const double played = (now - connectedAt_) * options_.speed.value_or(1) * 1000;
        while (nextRead_ && nextRead_->ms <= played && queue_.size() < kMostQueued) {
            queue_.insert(queue_.end(), nextRead_->bytes.begin(), nextRead_->bytes.end());
            nextRead_ = options_.replay->next();
        }
        if (!nextRead_ && queue_.empty() && !replayDone_) {
            replayDone_ = true;
            if (options_.replay->failed()) {
                log_ << "replay stopped: " << options_.replay->error() << std::endl;
                if (&log_ != &std::cerr) std::cerr << "subsim: replay stopped: " << options_.replay->error() << std::endl;
            } else {
                log_ << "replay finished" << std::endl;
            }
        }
    }

    // Paces the line: a write of k bytes may only follow k / 960 s after the last.
    void send(double now)
    {
        if (queue_.empty() || now < nextSend_) return;
        // A replay goes as fast as it was recorded, or as asked: no pacing of its own.
        const std::size_t most = options_.replay ? queue_.size() : options_.chunk ? chunkSize_(rng_) : 8;
        const std::size_t k = std::min<std::size_t>(queue_.size(), most);
        const Bytes out(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(k));
        const ssize_t written = ::write(master_, out.data(), out.size());
        if (written < 0 && errno != EAGAIN) log_ << "write: " << std::strerror(errno) << std::endl;
        // A replay keeps what the line did not take for the next turn; the vehicle, like a
        // real one, loses what a console that does not read missed.
        const std::size_t gone = options_.replay ? static_cast<std::size_t>(std::max<ssize_t>(written, 0)) : k;
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(gone));
        if (!options_.replay) nextSend_ = std::max(nextSend_, now) + double(k) / kLineRate;
    }

    const Options& options_;
    const int master_;
    std::ostream& log_;
    std::ostream* truth_; // or none
    std::mt19937 rng_;
    std::uniform_int_distribution<int> chunkSize_{1, 48};
    subsim::Vehicle vehicle_;
    subsim::CommandReader reader_;
    subsim::SelfTestAnswers selfTest_;
    std::deque<std::uint8_t> queue_; // bytes waiting for the line
    double nextFrame_ = 0, nextSend_ = 0, lastStep_ = 0;
    bool connected_ = false;
    double connectedAt_ = 0;
    std::optional<sub::CapturedRead> nextRead_ = options_.firstRead;
    bool replayDone_ = false;
    double hungUpSince_ = -1;
};

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    // Before the line opens: a file that cannot be written is said before anyone connects.
    const auto opened = [](std::ofstream& file, const std::string& name, std::ios::openmode mode, const char* option) {
        if (name.empty()) return true;
        file.open(name, mode);
        if (file) return true;
        std::perror(("subsim: " + std::string(option) + " " + name).c_str());
        return false;
    };
    std::ofstream truthFile, logFile;
    if (!opened(truthFile, options.truthFile, std::ios::trunc, "--truth") ||
        !opened(logFile, options.logFile, std::ios::app, "--log"))
        return 1;

    int master = -1, slave = -1;
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
        std::perror("subsim: openpty");
        return 1;
    }
    // Only the console holds the far end, so that its closing is seen here as a hang-up.
    ::close(slave);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    if (!options.link.empty()) {
        ::unlink(options.link.c_str());
        if (::symlink(name, options.link.c_str()) != 0) {
            std::perror("subsim: --link");
            return 1;
        }
    }
    std::cout << name << std::endl;

    std::ostream& log = options.logFile.empty() ? std::cerr : logFile;

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    Line line(options, master, log, options.truthFile.empty() ? nullptr : &truthFile);
    const auto start = Clock::now();
    while (!stopRequested && line.turn(std::chrono::duration<double>(Clock::now() - start).count())) {
    }

    ::close(master);
    if (!options.link.empty()) ::unlink(options.link.c_str());
    return 0;
}
