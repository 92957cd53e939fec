// SPDX-License-Identifier: GPL-3.0-or-later
#include "children.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string_view>
#include <thread>

namespace fleet {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the fleet's child processes, collects how they end, and reads CPU, memory and load
// figures from /proc. A child begins in spawn(), which gives the parent its pid. That pid then
// goes to the /proc readers until ended() or reap() collects the exit status, after which it must
// not be used again. The /proc readers keep no state and give 0 or an empty string when there is
// nothing to read, so a vanished process doesn't stop the run.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err,
            const std::vector<std::string>& environment)
{
    // All that the child needs is made before the fork: after it, in a process with threads,
    // only calls that allocate nothing are safe.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // Names are compared up to and including the '=', so PATH=/x replaces the inherited PATH
        // but leaves PATHEXT alone.
        const auto named = [&](const std::string& over) { return entry.substr(0, entry.find('=') + 1) == over.substr(0, over.find('=') + 1); };
        if (std::none_of(environment.begin(), environment.end(), named)) env.push_back(*e);
    }
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const std::string outPath = out.string(), errPath = err.string();
    // Taken before the fork so that the child can tell whether its parent is still there. The
    // death signal follows the thread that forked, so spawn() belongs on a thread that outlives
    // the child.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent pid
    // shows that.
    if (::getppid() != parent) ::_exit(127);
    const int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    // The watcher's socket and the other children's files are none of its business.
    ::close_range(3, ~0U, 0);
    // A signal mask and ignored signals survive exec, and main ignores SIGPIPE, so both are put
    // back to their defaults for the child.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
}

std::string lastLineOf(const fs::path& file)
{
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

// A status can be had only once, because waitpid reaps the child. A later call gives nullopt, as
// for one still running, so the caller must keep the first answer. A child killed by SIGKILL gives
// 128 + 9 = 137.
std::optional<int> ended(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// With a deadline already past, it goes straight to SIGKILL and the blocking wait, which is how
// killAll() uses it.
int reap(pid_t pid, SteadyClock::time_point deadline)
{
    while (SteadyClock::now() < deadline) {
        if (const auto status = ended(pid)) return *status;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::uint64_t runNanoseconds(pid_t pid)
{
    std::uint64_t ns = 0;
    std::error_code error;
    // A thread may end between the listing and the reading.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        std::uint64_t run = 0;
        // A thread whose file can't be read adds nothing.
        if (in >> run) ns += run;
    }
    return ns;
}

long statusKiB(pid_t pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The colon makes the key match whole, and stol skips the blanks and stops at the unit:
    // "VmRSS:   5120 kB" gives 5120.
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return 0;
}

long pssKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
    return 0;
}

MachineTimes machineTimes()
{
    std::ifstream in("/proc/stat");
    std::string cpu;
    in >> cpu;
    MachineTimes t;
    std::uint64_t v[8] = {};
    for (std::uint64_t& x : v) in >> x;
    for (const std::uint64_t x : v) t.all += x;
    // The counters run from boot, so only differences between two calls mean anything. With 100 0
    // 50 800 30 5 5 10, all is 1000 and busy is 170.
    t.busy = t.all - v[3] - v[4]; // less idle and waiting for I/O
    return t;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

long memAvailableKiB()
{
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("MemAvailable:", 0) == 0) return std::stol(line.substr(13));
    return 0;
}

} // namespace fleet
