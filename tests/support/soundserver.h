// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A PulseAudio server of the test's own, on a socket in a directory of its own, that plays into
// a null sink; and a recording of that sink's monitor (parec), read on a thread as it comes,
// each stretch of it kept with the time it arrived and whether it held any sound.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class SoundServer {
public:
    SoundServer()
    {
        ::mkdir((home() + "/run").c_str(), 0700);
        server_.setProcessEnvironment(ownEnvironment());
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Nothing of the machine's configuration: the null sink and the socket only.
        server_.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                                     "--log-level=error", "-L", "module-null-sink sink_name=alarm",
                                     "-L", QString::fromStdString("module-native-protocol-unix auth-anonymous=1 socket=" + socket())});
        server_.waitForStarted(5000);
        for (int i = 0; i < 100 && server_.state() == QProcess::Running && !answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~SoundServer()
    {
        server_.terminate();
        if (!server_.waitForFinished(3000)) server_.kill();
        server_.waitForFinished();
    }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool running() const { return server_.state() == QProcess::Running && answers(); }
    std::string address() const { return "unix:" + socket(); }
    // What a program that is to play into it needs: the server, and libcanberra told to use it.
    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = ownEnvironment();
        env.insert("PULSE_SERVER", QString::fromStdString(address()));
        env.insert("CANBERRA_DRIVER", "pulse");
        return env;
    }
    std::string home() const { return dir_.path().toStdString(); }

private:
    std::string socket() const { return home() + "/native"; }
    QProcessEnvironment ownEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", dir_.path());
        env.insert("XDG_RUNTIME_DIR", dir_.path() + "/run");
        env.insert("XDG_CONFIG_HOME", dir_.path() + "/config");
        env.remove("PULSE_SERVER");
        return env;
    }
    bool answers() const
    {
        QProcess info;
        QProcessEnvironment env = ownEnvironment();
        env.insert("PULSE_SERVER", QString::fromStdString(address()));
        info.setProcessEnvironment(env);
        info.start("pactl", {"info"});
        return info.waitForFinished(2000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0;
    }

    QTemporaryDir dir_;
    QProcess server_;
};

// The null sink's monitor as 16-bit mono samples at 8 kHz, in stretches of about 10 ms.
class SoundRecording {
public:
    using Clock = std::chrono::steady_clock;
    struct Stretch {
        Clock::time_point arrived;
        int peak = 0; // the largest magnitude in it
    };
    // Anything above this is sound: the null sink's silence is exact zeros.
    static constexpr int kSilence = 100;

    explicit SoundRecording(const SoundServer& server)
    {
        int pipe[2];
        if (::pipe(pipe) != 0) return;
        const std::string address = server.address(), home = server.home();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipe[1], STDOUT_FILENO);
            ::close(pipe[0]);
            ::close(pipe[1]);
            ::setenv("PULSE_SERVER", address.c_str(), 1);
            ::setenv("HOME", home.c_str(), 1);
            ::execlp("parec", "parec", "-d", "alarm.monitor", "--raw", "--format=s16le", "--rate=8000", "--channels=1",
                     "--latency-msec=10", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe[1]);
        fd_ = pipe[0];
        reader_ = std::thread([this] { read(); });
    }
    ~SoundRecording()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    SoundRecording(const SoundRecording&) = delete;
    SoundRecording& operator=(const SoundRecording&) = delete;

    // Whether anything has been recorded at all (the monitor streams silence too).
    bool recording() const { return stretches_seen_ > 0; }
    // When the first stretch with sound arrived after `from`.
    std::optional<Clock::time_point> firstSoundAfter(Clock::time_point from) const
    {
        const std::lock_guard lock(mutex_);
        for (const Stretch& s : stretches_)
            if (s.arrived >= from && s.peak > kSilence) return s.arrived;
        return std::nullopt;
    }
    // When the last stretch with sound arrived.
    std::optional<Clock::time_point> lastSound() const
    {
        const std::lock_guard lock(mutex_);
        for (auto s = stretches_.rbegin(); s != stretches_.rend(); ++s)
            if (s->peak > kSilence) return s->arrived;
        return std::nullopt;
    }
    // When the last stretch of all arrived.
    std::optional<Clock::time_point> lastArrival() const
    {
        const std::lock_guard lock(mutex_);
        if (stretches_.empty()) return std::nullopt;
        return stretches_.back().arrived;
    }

private:
    void read()
    {
        std::uint8_t buffer[161]; // 10 ms, and the byte of a sample split between two reads
        ssize_t kept = 0;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer + kept, sizeof buffer - 1);
            if (n <= 0) return;
            Stretch s{Clock::now(), 0};
            const ssize_t end = kept + n;
            ssize_t i = 0;
            for (; i + 1 < end; i += 2) {
                const int sample = static_cast<std::int16_t>(buffer[i] | buffer[i + 1] << 8);
                s.peak = std::max(s.peak, std::abs(sample));
            }
            kept = end - i;
            if (kept) buffer[0] = buffer[i];
            const std::lock_guard lock(mutex_);
            stretches_.push_back(s);
            ++stretches_seen_;
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<Stretch> stretches_;
    std::atomic<int> stretches_seen_{0};
};
