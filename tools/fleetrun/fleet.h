// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One run of a fleet: the broker, the watcher, each console with its simulator, the steady
// stretch measured, the broker's restart, the SIGTERM to all at once and what followed.

#include "brokers.h"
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

// A broker's CPU over the stretch, across a restart: each instance from the stretch's start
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

// All the brokers': the sum of their CPU and of their peaks.
struct BrokersUsage {
    std::vector<BrokerUsage> each;
    std::uint64_t ns() const
    {
        std::uint64_t n = 0;
        for (const BrokerUsage& b : each) n += b.ns;
        return n;
    }
    long peakKiB() const
    {
        long k = 0;
        for (const BrokerUsage& b : each) k += b.peakKiB;
        return k;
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
    std::chrono::system_clock::time_point killed{}; // the machine's time of the kill
    bool watcherLost = false; // the killed broker was the watcher's
    bool watcherCame = false;
    bool again = true; // started again (a cluster's node stays down)
};

// A watcher that subscribes only after the broker's return, and what it found retained.
struct LateLook {
    std::size_t whole = 0;      // consoles whose link and run were there
    std::vector<std::size_t> missing; // the others (from 0)
};

// What a run saw, for the report.
struct Observation {
    std::vector<Member> members;
    Stretch stretch;
    BrokersUsage brokers;
    std::optional<Restart> restart;
    std::optional<LateLook> late;
    std::vector<ConsoleTally> tallies; // what the watcher saw of each console
};

class Fleet {
public:
    Fleet(const Options& options, fs::path scratch) : o_(options), scratch_(std::move(scratch)), brokers_(o_, scratch_) {}
    ~Fleet() { killAll(); }

    // Runs the fleet to its end: 0 when it ran, 3 when it could not start, 130 when interrupted.
    int run();
    const Observation& observation() const { return seen_; }
    const Brokers& brokers() const { return brokers_; }

private:
    bool startMembers();
    bool waitRunning();
    void sampleStart();
    void sampleEnd();
    void restartBroker(SteadyClock::time_point runStart);
    // Whether `now` is long enough after the restart for a late watcher to find all: the
    // consoles publish the run and the link again at most 30 s apart.
    bool lateLookDue(SteadyClock::time_point now) const;
    void lookLate();
    void endConsoles();
    void killAll();
    const Options& o_;
    fs::path scratch_;
    Brokers brokers_;
    std::optional<SteadyClock::time_point> backAt_; // the killed broker answering again
    std::optional<Watcher> watcher_;
    Observation seen_;
};

} // namespace fleet
