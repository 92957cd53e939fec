// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One run of a fleet: the broker, the watcher, each console with its simulator, the steady
// stretch measured, the broker's restart, the SIGTERM to all at once and what followed.

#include "children.h"
#include "options.h"
#include "tally.h"
#include "watcher.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fleet {

namespace fs = std::filesystem;

// Set by SIGINT or SIGTERM: the run stops where it is.
extern volatile std::sig_atomic_t interrupted;

// One console and its simulator.
struct Member {
    fs::path dir;
    pid_t simulator = -1, console = -1;
    std::string pty;
    std::uint64_t cpuStart = 0, cpuEnd = 0, simCpuStart = 0, simCpuEnd = 0;
    long rssKiB = 0, pssKiB = 0, simPssKiB = 0;
    std::optional<int> endedEarly; // its status, when it ended before the SIGTERM
    int status = -1;
};

// The broker's CPU over the stretch, across a restart: each instance from the stretch's start
// (or its own) to its kill (or the stretch's end).
struct BrokerUsage {
    std::uint64_t ns = 0;
    std::optional<std::uint64_t> base;
    long peakKiB = 0;

    void begin(pid_t pid) { base = runNanoseconds(pid); }
    void close(pid_t pid)
    {
        if (base) ns += runNanoseconds(pid) - *base;
        peakKiB = std::max(peakKiB, statusKiB(pid, "VmHWM"));
    }
};

struct Stretch {
    SteadyClock::time_point start, end;
    Counts countsStart, countsEnd;
    MachineTimes machineStart, machineEnd;
    std::uint64_t selfStart = 0, selfEnd = 0;
    std::string loadStart, loadEnd;
    long availableStart = 0, availableEnd = 0;
    double seconds() const { return std::chrono::duration<double>(end - start).count(); }
};

struct Restart {
    SteadyClock::duration at{}, hung{}, down{}, watcherBack{};
    bool watcherCame = false;
};

// What a run saw, for the report.
struct Observation {
    std::vector<Member> members;
    Stretch stretch;
    BrokerUsage broker;
    std::optional<Restart> restart;
    std::vector<ConsoleTally> tallies; // what the watcher saw of each console
};

class Fleet {
public:
    Fleet(const Options& options, fs::path scratch) : o_(options), scratch_(std::move(scratch)), broker_(scratch_) {}
    ~Fleet() { killAll(); }

    // Runs the fleet to its end: 0 when it ran, 3 when it could not start, 130 when interrupted.
    int run();
    const Observation& observation() const { return seen_; }

private:
    bool startMembers();
    bool waitRunning();
    void sampleStart();
    void sampleEnd();
    void restartBroker(SteadyClock::time_point runStart);
    void endConsoles();
    void killAll();
    std::string url(std::size_t i) const
    {
        return "mqtt://127.0.0.1:" + std::to_string(broker_.port()) + "/fleet/c" + std::to_string(i + 1);
    }

    const Options& o_;
    fs::path scratch_;
    Broker broker_;
    std::optional<Watcher> watcher_;
    Observation seen_;
};

} // namespace fleet
