// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fleet's processes (the broker, the simulators, the consoles) and what /proc says of them.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fleet {

using SteadyClock = std::chrono::steady_clock;

// Starts `argv` with its output in the two files, in this program's environment with
// `environment`'s NAME=VALUE over it. It dies with this program, whatever ends it (a test's
// time-out kills only its own process).
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& out, const std::filesystem::path& err,
            const std::vector<std::string>& environment = {});

// What a file said last (its last line that is not empty), to say why a child failed.
std::string lastLineOf(const std::filesystem::path& file);

// How a child ended, once it has: its exit status, or 128 + the signal that killed it.
std::optional<int> ended(pid_t pid);
// Waits for it until `deadline`; SIGKILL then.
int reap(pid_t pid, SteadyClock::time_point deadline);

// CPU time of all its threads so far, in nanoseconds (schedstat, not the 10 ms steps of stat).
std::uint64_t runNanoseconds(pid_t pid);
// A line of /proc/PID/status in KiB ("VmRSS", "VmHWM"); 0 when it is gone.
long statusKiB(pid_t pid, const std::string& key);
// Its proportional share of resident memory (shared pages split among their users).
long pssKiB(pid_t pid);

struct MachineTimes {
    std::uint64_t busy = 0, all = 0; // clock ticks, every CPU
};
MachineTimes machineTimes();
std::string loadAverage(); // the 1-minute figure
long memAvailableKiB();

} // namespace fleet
