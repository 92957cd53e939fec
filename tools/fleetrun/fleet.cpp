// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <fstream>
#include <iostream>
#include <thread>

namespace fleet {

using namespace std::chrono_literals;

// Carries one fleet through its run and gathers in seen_ what the report needs. Fleet::run()
// brings up the brokers, then the watcher, then the simulators, and last the consoles, which need
// the simulators' terminals. A polling loop then fires each planned event once: the first sample,
// the hang, the kill, the pause and the late look. The closing sample comes before the consoles
// are stopped, since /proc forgets a process that has ended. Waits poll this flag or have a time
// limit, and killAll() clears up whatever an early return leaves running.
volatile std::sig_atomic_t interrupted = 0;

namespace {

bool sleepUntil(SteadyClock::time_point t)
{
    // Sleeps in slices of at most 20 ms so that an interrupt is noticed soon, whichever thread
    // took the signal.
    while (!interrupted && SteadyClock::now() < t)
        std::this_thread::sleep_for(std::min<SteadyClock::duration>(20ms, t - SteadyClock::now()));
    return !interrupted;
}

// A file's first line once it is whole; nothing before.
std::string firstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    // Reaching the end of the file before a newline means the line is still being written:
    // "/dev/pt" without its newline must not pass for a terminal's name.
    if (std::getline(in, line) && !in.eof()) return line;
    return {};
}

// The fleet could not be started.
int fail(const std::string& why)
{
    std::cerr << "fleet: " << why << "\n";
    return 3;
}

} // namespace

int Fleet::run()
{
    const auto booting = SteadyClock::now();
    if (const auto why = brokers_.start()) return fail(*why);
    std::cout << "fleet: " << brokers_.describe() << " answering after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - booting).count() << " ms"
              << std::endl;
    // Entry b belongs to broker b of all(); the samples and restartBroker() index by that.
    seen_.brokers.each.resize(brokers_.all().size());
    // The watcher subscribes before any console starts, so it is there for their first messages.
    watcher_.emplace(brokers_.watcherPort(), "fleet", o_.consoles);
    for (int i = 0; i < 500 && !watcher_->subscribed(); ++i) std::this_thread::sleep_for(10ms);
    if (!watcher_->subscribed()) return fail("the watcher could not subscribe");
    if (!startMembers() || !waitRunning()) return interrupted ? 130 : 3;

    // The run's moments, counted from the last console running: the steady stretch's start,
    // the broker's hang and kill (none: never), the SIGTERM.
    const auto runStart = SteadyClock::now();
    const auto in = [&](double seconds) {
        return runStart + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
    };
    const auto never = SteadyClock::time_point::max();
    // A quarter of the run in whole seconds, but at most 5 s: a 10 s run settles for 2 s, a 60 s
    // run for 5 s.
    const auto steadyFrom = runStart + std::min<SteadyClock::duration>(5s, std::chrono::seconds(o_.seconds) / 4);
    const auto killAt = o_.restartAt ? in(*o_.restartAt) : never;
    // The hang leads up to the kill: with the restart at 20 and a hang of 5, the broker is stopped
    // at 15 and killed at 20.
    const auto hangAt = o_.restartAt && o_.hang > 0 ? in(*o_.restartAt - o_.hang) : never;
    const auto endAt = in(o_.seconds);
    const auto pauseAt = o_.pauseAt ? in(*o_.pauseAt) : never;
    const auto resumeAt = o_.pauseAt ? in(*o_.pauseAt + o_.pauseFor) : never;
    bool started = false, hung = false, looked = false, paused = false, resumed = false;
    while (SteadyClock::now() < endAt) {
        // Events fall on the first pass after their moment, so normally some 20 ms late at most;
        // the last sleep is cut short at the end.
        if (!sleepUntil(std::min(SteadyClock::now() + 20ms, endAt))) return 130;
        const auto now = SteadyClock::now();
        if (!started && now >= steadyFrom) {
            sampleStart();
            started = true;
        }
        if (!hung && now >= hangAt) {
            ::kill(brokers_.victim().pid(), SIGSTOP);
            hung = true;
        }
        // seen_.restart is also the mark that the kill has been done. restartBroker() sets it even
        // when the broker fails to return, so there is no second kill. The loop stands still while
        // the broker is down.
        if (!seen_.restart && now >= killAt) {
            restartBroker(runStart);
            if (hung) seen_.restart->hung = now - hangAt;
        }
        if (!paused && now >= pauseAt) {
            ::kill(brokers_.victim().pid(), SIGSTOP);
            paused = true;
        }
        if (!resumed && now >= resumeAt) {
            ::kill(brokers_.victim().pid(), SIGCONT);
            resumed = true;
            // Coming back from a pause counts as a return too, so the late look also applies to
            // it.
            backAt_ = now;
        }
        // Just before the end, and long enough after the return.
        if (!looked && now >= endAt - 3s && lateLookDue(now)) {
            lookLate();
            looked = true;
        }
    }
    // The order matters: measure while the processes live, end the consoles while the watcher
    // still listens, and only then take its tallies. The simulators go last, so that no console
    // loses its line before its own SIGTERM.
    sampleEnd();
    endConsoles();
    std::vector<ConsoleTally> tallies = watcher_->stop();
    for (Member& m : seen_.members) ::kill(m.simulator, SIGTERM);
    for (Member& m : seen_.members) {
        reap(m.simulator, SteadyClock::now() + 5s);
        // Reaped, so killAll() must pass it over.
        m.simulator = -1;
    }
    brokers_.stop();
    seen_.tallies = std::move(tallies);
    return 0;
}

bool Fleet::lateLookDue(SteadyClock::time_point now) const
{
    // RabbitMQ 3.10 hands retained messages only to a subscription of their very topic.
    if (o_.engine != Engine::Mosquitto || !backAt_) return false;
    // The 30 s between repeats and 5 s to spare. A broker back 40 s into the run is looked at only
    // if the run lasts beyond 75 s.
    return now >= *backAt_ + 35s;
}

void Fleet::lookLate()
{
    std::mutex mutex;
    // Declared outside the block so that it outlives the subscriber whose callback fills it. It is
    // read without the lock only after that subscriber is destroyed.
    std::vector<std::pair<bool, bool>> found(o_.consoles); // link, run
    {
        watch::MqttSubscriber late(
            {"127.0.0.1", brokers_.watcherPort(), "", "", "fleet/#", "fleet-late-watcher"},
            [&](const watch::MqttSubscriber::Message& m) {
                std::size_t n = 0;
                char what[16] = {};
                // Live messages don't count, since only retained ones show what a newcomer is
                // given. "fleet/c12/run" gives n = 12 and sets entry 11; numbers outside the fleet
                // are dropped before they index anything.
                if (!m.retained || std::sscanf(m.topic.c_str(), "fleet/c%zu/%15s", &n, what) != 2 || n < 1 || n > o_.consoles)
                    return;
                const std::lock_guard lock(mutex);
                if (std::string(what) == "link") found[n - 1].first = true;
                if (std::string(what) == "run") found[n - 1].second = true;
            });
        // Waits about 3 s at most. Without a subscription nothing is found, and every console is
        // listed as missing.
        for (int i = 0; i < 300 && !late.subscribed(); ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(1500ms); // the retained messages come at once
    }
    LateLook look;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i].first && found[i].second) ++look.whole;
        else look.missing.push_back(i);
    }
    seen_.late = look;
}

bool Fleet::startMembers()
{
    seen_.members.resize(o_.consoles);
    for (std::size_t i = 0; i < o_.consoles; ++i) {
        Member& m = seen_.members[i];
        m.dir = scratch_ / ("c" + std::to_string(i + 1));
        fs::create_directories(m.dir);
        std::vector<std::string> sim{SUBSIM_EXECUTABLE, "--log", (m.dir / "subsim.log").string()};
        if (o_.replay.empty()) sim.push_back("--full-rate");
        else sim.insert(sim.end(), {"--replay", o_.replay});
        m.simulator = spawn(sim, m.dir / "subsim.out", m.dir / "subsim.err");
    }
    // One deadline for all the simulators, which start side by side: 100 of them get 10 s + 2 s.
    const auto deadline = SteadyClock::now() + 10s + o_.consoles * 20ms;
    for (Member& m : seen_.members) {
        // The simulator's first line of output is the terminal its console will open.
        while ((m.pty = firstLine(m.dir / "subsim.out")).empty()) {
            if (interrupted || SteadyClock::now() > deadline || ended(m.simulator)) {
                std::cerr << "fleet: a simulator did not start: " << lastLineOf(m.dir / "subsim.err") << "\n";
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    for (std::size_t i = 0; i < o_.consoles; ++i) {
        Member& m = seen_.members[i];
        m.console = spawn({SUBCONSOLE_EXECUTABLE, "--headless", "--port", m.pty, "--record",
                                  (m.dir / "dives").string(), "--mqtt", brokers_.consoleUrl(i)},
                                 m.dir / "console.out", m.dir / "console.err");
    }
    return true;
}

// Running: its readings reach the watcher.
bool Fleet::waitRunning()
{
    // Shared by the whole fleet: 100 consoles have 35 s. They are checked in turn, so one that
    // ended early is noticed only when its turn comes.
    const auto deadline = SteadyClock::now() + 30s + o_.consoles * 50ms;
    for (std::size_t i = 0; i < seen_.members.size(); ++i) {
        while (watcher_->readingsOf(i) == 0) {
            if (interrupted) return false;
            if (const auto status = ended(seen_.members[i].console)) {
                // ended() has reaped it, and its pid may be given to another process, so killAll()
                // must not signal it.
                seen_.members[i].console = -1;
                std::cerr << "fleet: console c" << i + 1 << " ended at its start (status " << *status
                          << "): " << lastLineOf(seen_.members[i].dir / "console.err") << "\n";
                return false;
            }
            if (SteadyClock::now() > deadline) {
                std::cerr << "fleet: no readings from console c" << i + 1 << " after "
                          << std::chrono::duration_cast<std::chrono::seconds>(30s + o_.consoles * 50ms).count()
                          << " s: " << lastLineOf(seen_.members[i].dir / "console.err") << "\n";
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    return true;
}

// These are baselines for cumulative counters, so what start-up cost is left out. The clock is
// read before the processes' CPU here and after it in sampleEnd(), so the stretch encloses the CPU
// time counted.
void Fleet::sampleStart()
{
    seen_.stretch.start = SteadyClock::now();
    seen_.stretch.countsStart = watcher_->counts();
    seen_.stretch.machineStart = machineTimes();
    seen_.stretch.selfStart = runNanoseconds(::getpid());
    seen_.stretch.loadStart = loadAverage();
    seen_.stretch.availableStart = memAvailableKiB();
    for (std::size_t b = 0; b < brokers_.all().size(); ++b) seen_.brokers.each[b].begin(brokers_.all()[b]->pid());
    for (Member& m : seen_.members) {
        m.cpuStart = runNanoseconds(m.console);
        m.simCpuStart = runNanoseconds(m.simulator);
    }
}

void Fleet::sampleEnd()
{
    for (Member& m : seen_.members) {
        if (const auto status = ended(m.console)) {
            // This takes the only status there will be; endConsoles() uses it instead of waiting
            // again.
            m.endedEarly = status;
            m.cpuEnd = m.cpuStart; // what it used is gone with it
        } else {
            m.cpuEnd = runNanoseconds(m.console);
        }
        m.simCpuEnd = runNanoseconds(m.simulator);
        m.rssKiB = statusKiB(m.console, "VmRSS");
        m.pssKiB = pssKiB(m.console);
        m.simPssKiB = pssKiB(m.simulator);
    }
    // A broker with no pid is passed over; restartBroker() closed its usage at the kill.
    for (std::size_t b = 0; b < brokers_.all().size(); ++b)
        if (brokers_.all()[b]->pid() > 0) seen_.brokers.each[b].close(brokers_.all()[b]->pid());
    seen_.stretch.end = SteadyClock::now();
    seen_.stretch.countsEnd = watcher_->counts();
    seen_.stretch.machineEnd = machineTimes();
    seen_.stretch.selfEnd = runNanoseconds(::getpid());
    seen_.stretch.loadEnd = loadAverage();
    seen_.stretch.availableEnd = memAvailableKiB();
}

void Fleet::restartBroker(SteadyClock::time_point runStart)
{
    Restart r;
    const auto killed = SteadyClock::now();
    r.at = killed - runStart;
    r.killed = std::chrono::system_clock::now();
    BrokerProcess& victim = brokers_.victim();
    std::size_t which = 0;
    while (brokers_.all()[which].get() != &victim) ++which;
    BrokerUsage& usage = seen_.brokers.each[which];
    // Read before the kill, because the figures in /proc go with the process.
    usage.close(victim.pid());
    // No base yet means the kill came before the steady stretch. The base is then left for
    // sampleStart() to set, so that CPU used before the stretch isn't counted.
    const bool measuring = usage.base.has_value();
    victim.stop(SIGKILL);
    r.again = o_.engine != Engine::RabbitMqCluster;
    seen_.restart = r;
    if (!r.again) {
        usage.base.reset(); // gone for good: what it used is counted
        return;
    }
    // Counted from the kill. The down time recorded below also includes the start: 5 s down and 2
    // s to answer make 7 s.
    const auto upAgain = killed + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(o_.down));
    while (SteadyClock::now() < upAgain && !interrupted) std::this_thread::sleep_for(10ms);
    const bool up = victim.start();
    const auto back = SteadyClock::now();
    backAt_ = back;
    seen_.restart->down = back - killed;
    if (measuring) usage.base = 0; // the new one's whole life is in the stretch
    if (!up) {
        std::cerr << "fleet: the broker did not start again: " << victim.lastWords() << "\n";
        return;
    }
    seen_.restart->watcherLost = brokers_.watcherPort() == victim.port();
    if (!seen_.restart->watcherLost) return;
    for (int i = 0; i < 300; ++i) {
        // The watcher may still hold the time of its old subscription, so only one made after the
        // kill counts. The 1 ms steps keep the wait short once it is back.
        const auto at = watcher_->subscribedAt();
        if (at && *at >= killed && watcher_->subscribed()) {
            seen_.restart->watcherCame = true;
            // Measured from the moment start() returned, so it is negative if the watcher
            // subscribed before that.
            seen_.restart->watcherBack = *at - back;
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
}

void Fleet::endConsoles()
{
    // Together, as a service manager stopping them all would.
    for (Member& m : seen_.members)
        if (!m.endedEarly) ::kill(m.console, SIGTERM);
    // One deadline for all, so the wait doesn't grow with the fleet; consoles still running after
    // it get SIGKILL from reap().
    const auto deadline = SteadyClock::now() + 30s;
    for (Member& m : seen_.members) {
        m.status = m.endedEarly ? *m.endedEarly : reap(m.console, deadline);
        m.console = -1;
    }
    // What the broker says for a console that went without a word (its will) comes as its
    // connection closes; a second is ample for that.
    auto quiet = watcher_->endMessages();
    auto lastChange = SteadyClock::now();
    const auto giveUp = SteadyClock::now() + 10s;
    // Ends once the count of end messages has stood still for 1.5 s: with the last change at 2 s,
    // it leaves at 3.5 s. The 10 s limit holds even if messages keep coming.
    while (SteadyClock::now() < giveUp && SteadyClock::now() - lastChange < 1500ms && !interrupted) {
        std::this_thread::sleep_for(50ms);
        if (const auto now = watcher_->endMessages(); now != quiet) {
            quiet = now;
            lastChange = SteadyClock::now();
        }
    }
}

void Fleet::killAll()
{
    // All are signalled before any is waited for, so they die side by side. The test for a
    // positive pid is essential: kill() with -1 would signal every process this user may signal.
    for (Member& m : seen_.members) {
        if (m.console > 0) ::kill(m.console, SIGKILL);
        if (m.simulator > 0) ::kill(m.simulator, SIGKILL);
    }
    for (Member& m : seen_.members) {
        if (m.console > 0) reap(m.console, SteadyClock::now());
        if (m.simulator > 0) reap(m.simulator, SteadyClock::now());
        // Makes a second call harmless, as the destructor always calls this, even after a full
        // run.
        m.console = m.simulator = -1;
    }
}

} // namespace fleet
