// SPDX-License-Identifier: GPL-3.0-or-later
// fleet: many headless consoles on one broker, each with its simulator, watched from the
// broker's far side: what arrived against what each console recorded, what the broker and
// the consoles cost. See --help and docs/mqtt.md.
#include "children.h"
#include "tally.h"
#include "watcher.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fleet::SteadyClock;

const char* const kHelp = R"(Usage: fleet N [SECONDS] [options]

Starts a Mosquitto of its own (a free port of the loopback, no persistence) and a watcher
subscribed to fleet/# (QoS 1, clean session), then N headless consoles, each with a simulator
of its own at the full line rate, recording (--record) and publishing under fleet/c1 ...
fleet/cN. SECONDS (default 60) after the last of them is running, all are sent SIGTERM at
once. Then each console's readings are held against its CSV: every seq once and in order,
each message its CSV row, the last one the CSV's last row; its link must have said offline
exactly once and its run must have ended with "收到信号 SIGTERM".

It prints the faults of each console, and a table: the broker's CPU (of one core) and peak
resident memory, the consoles' CPU (all threads; median and max), the messages a second the
broker passed on, the readings lost, duplicated and out of order, and their latency (arrival
at the watcher minus the message's wall_time) at the median and the 99th percentile; CPU
and rates over the steady stretch, from a few seconds after the start to the SIGTERM.
Exits with status 1 on any loss, a readings message unlike its row, a link that did not say
offline exactly once, a run that did not end so, or a console that did not end on SIGTERM
with status 143; with 2 on a usage error, 3 when the fleet could not be started.

Options:
  --replay FILE             the simulators play this raw capture (subconsole --record)
                            instead of the full line rate
  --restart-broker-at S     kill the broker with SIGKILL S seconds in (as a crash or the
                            OOM killer would: nothing flushed, no will sent) and start it
                            again at once on the same port
  --hang-broker-for D       with --restart-broker-at: stop the broker (SIGSTOP) D seconds
                            before it is killed, as a broker that hangs until a watchdog
                            restarts it: what the consoles send meanwhile is in flight when
                            it dies (on the loopback a killed broker's connections close at
                            once, and a console that is told so sends nothing into them)
  --keep                    keep the scratch folder (the broker's log, each console's
                            output and recording) and say where it is
  --help                    show this help and exit
)";

volatile std::sig_atomic_t interrupted = 0;
void onSignal(int) { interrupted = 1; }

struct Options {
    std::size_t consoles = 0;
    int seconds = 60;
    std::optional<double> restartAt;
    double hang = 0;
    std::string replay;
    bool keep = false;
};

[[noreturn]] void usage(const std::string& problem)
{
    std::cerr << "fleet: " << problem << "\n(see fleet --help)\n";
    std::exit(2);
}

std::optional<double> number(const std::string& text)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(v)) return std::nullopt;
    return v;
}

Options parse(int argc, char** argv)
{
    Options o;
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            std::exit(0);
        } else if (a == "--replay") {
            o.replay = fs::absolute(value()).string();
            if (::access(o.replay.c_str(), R_OK) != 0) usage("cannot read " + o.replay);
        } else if (a == "--restart-broker-at") {
            const std::string v = value();
            o.restartAt = number(v);
            if (!o.restartAt || *o.restartAt <= 0) usage("not a time in seconds: " + v);
        } else if (a == "--hang-broker-for") {
            const std::string v = value();
            const auto hang = number(v);
            if (!hang || *hang <= 0) usage("not a time in seconds: " + v);
            o.hang = *hang;
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a.rfind("-", 0) == 0) {
            usage("unknown option " + a);
        } else {
            plain.push_back(a);
        }
    }
    if (plain.empty() || plain.size() > 2) usage("N (and SECONDS) expected");
    const auto n = number(plain[0]);
    if (!n || *n < 1 || *n > 2000 || *n != std::floor(*n)) usage("N is a whole number from 1 to 2000: " + plain[0]);
    o.consoles = static_cast<std::size_t>(*n);
    if (plain.size() == 2) {
        const auto s = number(plain[1]);
        if (!s || *s < 4 || *s != std::floor(*s)) usage("SECONDS is a whole number, 4 or more: " + plain[1]);
        o.seconds = static_cast<int>(*s);
    }
    if (o.restartAt && *o.restartAt >= o.seconds) usage("--restart-broker-at must come before the end");
    if (o.hang > 0 && (!o.restartAt || o.hang >= *o.restartAt))
        usage("--hang-broker-for needs --restart-broker-at, and a time before it");
    return o;
}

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

bool sleepUntil(SteadyClock::time_point t)
{
    while (!interrupted && SteadyClock::now() < t) std::this_thread::sleep_for(std::min<SteadyClock::duration>(20ms, t - SteadyClock::now()));
    return !interrupted;
}

std::string firstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    if (std::getline(in, line) && !in.eof()) return line;
    return {};
}

std::string lastLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

std::vector<std::string> csvRows(const fs::path& dives)
{
    std::vector<std::string> rows;
    std::error_code error;
    for (const auto& f : fs::directory_iterator(dives, error)) {
        if (f.path().extension() != ".csv") continue;
        std::ifstream in(f.path());
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) rows.push_back(line);
    }
    return rows;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

std::string fixed(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string mib(long kib) { return fixed(static_cast<double>(kib) / 1024, 1) + " MiB"; }

// The broker's CPU over the stretch, across a restart: each instance from the stretch's start
// (or its own) to its kill (or the stretch's end).
struct BrokerUsage {
    std::uint64_t ns = 0;
    std::optional<std::uint64_t> base;
    long peakKiB = 0;

    void begin(pid_t pid) { base = fleet::runNanoseconds(pid); }
    void close(pid_t pid)
    {
        if (base) ns += fleet::runNanoseconds(pid) - *base;
        peakKiB = std::max(peakKiB, fleet::statusKiB(pid, "VmHWM"));
    }
};

struct Stretch {
    SteadyClock::time_point start, end;
    fleet::Counts countsStart, countsEnd;
    fleet::MachineTimes machineStart, machineEnd;
    std::uint64_t selfStart = 0, selfEnd = 0;
    std::string loadStart, loadEnd;
    long availableStart = 0, availableEnd = 0;
    double seconds() const { return std::chrono::duration<double>(end - start).count(); }
};

struct Restart {
    SteadyClock::duration at{}, hung{}, down{}, watcherBack{};
    bool watcherCame = false;
};

// How long a raw capture plays: the time of its last read.
double captureSeconds(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    double last = 0;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') last = std::strtod(line.c_str(), nullptr) / 1000;
    return last;
}

// How the broker says the consoles' connections ended ("disconnected." after a DISCONNECT,
// "closed its connection." without one, "disconnected due to …" when it dropped them), from
// its log: the broker's side of an end that the watcher sees as a second offline.
std::map<std::string, std::size_t> connectionEnds(const fs::path& log)
{
    std::map<std::string, std::size_t> ends;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t client = line.find(": Client ");
        if (client == std::string::npos) continue;
        const std::size_t idStart = client + 9, idEnd = line.find(' ', idStart);
        if (idEnd == std::string::npos) continue;
        const std::string id = line.substr(idStart, idEnd - idStart);
        if (id == "fleet-watcher" || id == "<unknown>") continue; // the watcher, and probes of the port
        ++ends[line.substr(idEnd + 1)];
    }
    return ends;
}

int fail(const std::string& why)
{
    std::cerr << "fleet: " << why << "\n";
    return 3;
}

class Fleet {
public:
    Fleet(const Options& options, fs::path scratch) : o_(options), scratch_(std::move(scratch)), broker_(scratch_) {}
    ~Fleet() { killAll(); }

    int run();

private:
    bool startMembers();
    bool waitRunning();
    void sampleStart();
    void sampleEnd();
    void restartBroker(SteadyClock::time_point runStart);
    void endConsoles();
    int report(const std::vector<fleet::ConsoleTally>& tallies);
    void killAll();
    std::string url(std::size_t i) const
    {
        return "mqtt://127.0.0.1:" + std::to_string(broker_.port()) + "/fleet/c" + std::to_string(i + 1);
    }

    const Options& o_;
    fs::path scratch_;
    fleet::Broker broker_;
    std::optional<fleet::Watcher> watcher_;
    std::vector<Member> members_;
    BrokerUsage brokerUsage_;
    Stretch stretch_;
    std::optional<Restart> restart_;
};

int Fleet::run()
{
    if (!broker_.start()) return fail("mosquitto did not start: " + lastLine(scratch_ / "broker.log"));
    watcher_.emplace(broker_.port(), "fleet", o_.consoles);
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
    const auto steadyFrom = runStart + std::min<SteadyClock::duration>(5s, std::chrono::seconds(o_.seconds) / 4);
    const auto killAt = o_.restartAt ? in(*o_.restartAt) : never;
    const auto hangAt = o_.restartAt && o_.hang > 0 ? in(*o_.restartAt - o_.hang) : never;
    const auto endAt = in(o_.seconds);
    bool started = false, hung = false;
    while (SteadyClock::now() < endAt) {
        if (!sleepUntil(std::min(SteadyClock::now() + 20ms, endAt))) return 130;
        const auto now = SteadyClock::now();
        if (!started && now >= steadyFrom) {
            sampleStart();
            started = true;
        }
        if (!hung && now >= hangAt) {
            ::kill(broker_.pid(), SIGSTOP);
            hung = true;
        }
        if (!restart_ && now >= killAt) {
            restartBroker(runStart);
            if (hung) restart_->hung = now - hangAt;
        }
    }
    sampleEnd();
    endConsoles();
    const std::vector<fleet::ConsoleTally> tallies = watcher_->stop();
    for (Member& m : members_) ::kill(m.simulator, SIGTERM);
    for (Member& m : members_) {
        fleet::reap(m.simulator, SteadyClock::now() + 5s);
        m.simulator = -1;
    }
    broker_.stop(SIGTERM);
    return report(tallies);
}

bool Fleet::startMembers()
{
    members_.resize(o_.consoles);
    for (std::size_t i = 0; i < o_.consoles; ++i) {
        Member& m = members_[i];
        m.dir = scratch_ / ("c" + std::to_string(i + 1));
        fs::create_directories(m.dir);
        std::vector<std::string> sim{SUBSIM_EXECUTABLE, "--log", (m.dir / "subsim.log").string()};
        if (o_.replay.empty()) sim.push_back("--full-rate");
        else sim.insert(sim.end(), {"--replay", o_.replay});
        m.simulator = fleet::spawn(sim, m.dir / "subsim.out", m.dir / "subsim.err");
    }
    const auto deadline = SteadyClock::now() + 10s + o_.consoles * 20ms;
    for (Member& m : members_) {
        while ((m.pty = firstLine(m.dir / "subsim.out")).empty()) {
            if (interrupted || SteadyClock::now() > deadline || fleet::ended(m.simulator)) {
                std::cerr << "fleet: a simulator did not start: " << lastLine(m.dir / "subsim.err") << "\n";
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    for (std::size_t i = 0; i < o_.consoles; ++i) {
        Member& m = members_[i];
        m.console = fleet::spawn({SUBCONSOLE_EXECUTABLE, "--headless", "--port", m.pty, "--record",
                                  (m.dir / "dives").string(), "--mqtt", url(i)},
                                 m.dir / "console.out", m.dir / "console.err");
    }
    return true;
}

// Running: its readings reach the watcher.
bool Fleet::waitRunning()
{
    const auto deadline = SteadyClock::now() + 30s + o_.consoles * 50ms;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        while (watcher_->readingsOf(i) == 0) {
            if (interrupted) return false;
            if (const auto status = fleet::ended(members_[i].console)) {
                members_[i].console = -1;
                std::cerr << "fleet: console c" << i + 1 << " ended at its start (status " << *status
                          << "): " << lastLine(members_[i].dir / "console.err") << "\n";
                return false;
            }
            if (SteadyClock::now() > deadline) {
                std::cerr << "fleet: no readings from console c" << i + 1 << " after "
                          << std::chrono::duration_cast<std::chrono::seconds>(30s + o_.consoles * 50ms).count()
                          << " s: " << lastLine(members_[i].dir / "console.err") << "\n";
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    return true;
}

void Fleet::sampleStart()
{
    stretch_.start = SteadyClock::now();
    stretch_.countsStart = watcher_->counts();
    stretch_.machineStart = fleet::machineTimes();
    stretch_.selfStart = fleet::runNanoseconds(::getpid());
    stretch_.loadStart = fleet::loadAverage();
    stretch_.availableStart = fleet::memAvailableKiB();
    brokerUsage_.begin(broker_.pid());
    for (Member& m : members_) {
        m.cpuStart = fleet::runNanoseconds(m.console);
        m.simCpuStart = fleet::runNanoseconds(m.simulator);
    }
}

void Fleet::sampleEnd()
{
    for (Member& m : members_) {
        if (const auto status = fleet::ended(m.console)) {
            m.endedEarly = status;
            m.cpuEnd = m.cpuStart; // what it used is gone with it
        } else {
            m.cpuEnd = fleet::runNanoseconds(m.console);
        }
        m.simCpuEnd = fleet::runNanoseconds(m.simulator);
        m.rssKiB = fleet::statusKiB(m.console, "VmRSS");
        m.pssKiB = fleet::pssKiB(m.console);
        m.simPssKiB = fleet::pssKiB(m.simulator);
    }
    brokerUsage_.close(broker_.pid());
    stretch_.end = SteadyClock::now();
    stretch_.countsEnd = watcher_->counts();
    stretch_.machineEnd = fleet::machineTimes();
    stretch_.selfEnd = fleet::runNanoseconds(::getpid());
    stretch_.loadEnd = fleet::loadAverage();
    stretch_.availableEnd = fleet::memAvailableKiB();
}

void Fleet::restartBroker(SteadyClock::time_point runStart)
{
    Restart r;
    const auto killed = SteadyClock::now();
    r.at = killed - runStart;
    brokerUsage_.close(broker_.pid());
    const bool measuring = brokerUsage_.base.has_value();
    broker_.stop(SIGKILL);
    const bool up = broker_.start();
    const auto back = SteadyClock::now();
    r.down = back - killed;
    if (measuring) brokerUsage_.base = 0; // the new one's whole life is in the stretch
    restart_ = r;
    if (!up) {
        std::cerr << "fleet: mosquitto did not start again: " << lastLine(scratch_ / "broker.log") << "\n";
        return;
    }
    for (int i = 0; i < 300; ++i) {
        const auto at = watcher_->subscribedAt();
        if (at && *at >= killed && watcher_->subscribed()) {
            restart_->watcherCame = true;
            restart_->watcherBack = *at - back;
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
}

void Fleet::endConsoles()
{
    // Together, as a service manager stopping them all would.
    for (Member& m : members_)
        if (!m.endedEarly) ::kill(m.console, SIGTERM);
    const auto deadline = SteadyClock::now() + 30s;
    for (Member& m : members_) {
        m.status = m.endedEarly ? *m.endedEarly : fleet::reap(m.console, deadline);
        m.console = -1;
    }
    // What the broker says for a console that went without a word (its will) comes as its
    // connection closes; a second is ample for that.
    auto quiet = watcher_->endMessages();
    auto lastChange = SteadyClock::now();
    const auto giveUp = SteadyClock::now() + 10s;
    while (SteadyClock::now() < giveUp && SteadyClock::now() - lastChange < 1500ms && !interrupted) {
        std::this_thread::sleep_for(50ms);
        if (const auto now = watcher_->endMessages(); now != quiet) {
            quiet = now;
            lastChange = SteadyClock::now();
        }
    }
}

int Fleet::report(const std::vector<fleet::ConsoleTally>& tallies)
{
    constexpr std::string_view kEndReason = "收到信号 SIGTERM";
    const double seconds = stretch_.seconds();
    std::vector<double> cpu, latencies, freshest;
    std::size_t lost = 0, duplicated = 0, outOfOrder = 0, faulty = 0, batches = 0;
    std::map<std::string, std::size_t> faultKinds;
    long consolesPss = 0, simsPss = 0;
    std::vector<double> rss;
    std::uint64_t fleetNs = brokerUsage_.ns + (stretch_.selfEnd - stretch_.selfStart);
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const Member& m = members_[i];
        const fleet::Verdict v = fleet::judge(tallies[i], csvRows(m.dir / "dives"));
        lost += v.lost;
        duplicated += v.duplicated;
        outOfOrder += v.outOfOrder;
        std::vector<std::string> faults = v.faults(kEndReason);
        if (m.endedEarly) faults.push_back("it ended before the SIGTERM, with status " + std::to_string(*m.endedEarly));
        else if (m.status != 128 + SIGTERM) faults.push_back("it ended with status " + std::to_string(m.status));
        if (!faults.empty()) {
            ++faulty;
            if (faulty <= 10) {
                std::cout << "c" << i + 1 << ":";
                for (std::size_t f = 0; f < faults.size(); ++f) std::cout << (f ? "; " : " ") << faults[f];
                std::cout << "\n";
            }
            if (v.lost) ++faultKinds["lost readings"];
            if (v.recorded && !v.lastIsLastRow) ++faultKinds["the last readings not the CSV's last row"];
            if (v.unlike) ++faultKinds["readings unlike their CSV row"];
            if (v.offline == 0) ++faultKinds["no offline"];
            if (v.offline > 1) ++faultKinds["offline more than once"];
            if (!v.runEnded || v.endReason != kEndReason) ++faultKinds["the run not ended by the SIGTERM"];
            if (m.endedEarly || m.status != 128 + SIGTERM) ++faultKinds["ended otherwise"];
        }
        cpu.push_back(static_cast<double>(m.cpuEnd - m.cpuStart) / 1e9 / seconds * 100);
        fleetNs += (m.cpuEnd - m.cpuStart) + (m.simCpuEnd - m.simCpuStart);
        consolesPss += m.pssKiB;
        simsPss += m.simPssKiB;
        rss.push_back(static_cast<double>(m.rssKiB));
        // A batch is the readings that arrived together, the next more than 300 ms later.
        const auto& arrivals = tallies[i].arrivals();
        for (std::size_t a = 0; a < arrivals.size(); ++a) {
            if (arrivals[a].at < stretch_.start || arrivals[a].at > stretch_.end) continue;
            latencies.push_back(static_cast<double>(arrivals[a].latency.count()));
            if (a + 1 == arrivals.size() || arrivals[a + 1].at - arrivals[a].at > 300ms) {
                freshest.push_back(static_cast<double>(arrivals[a].latency.count()));
                ++batches;
            }
        }
    }
    if (faulty > 10) std::cout << "… and " << faulty - 10 << " more consoles with faults\n";
    if (faulty) {
        std::cout << "faults in " << faulty << " of " << members_.size() << " consoles:";
        const char* sep = " ";
        for (const auto& [kind, count] : faultKinds) {
            std::cout << sep << kind << " " << count;
            sep = ", ";
        }
        std::cout << "\n";
    }
    const auto perSecond = [&](fleet::Kind k) {
        const auto i = static_cast<std::size_t>(k);
        return static_cast<double>(stretch_.countsEnd.byKind[i] - stretch_.countsStart.byKind[i]) / seconds /
               static_cast<double>(members_.size());
    };
    const double messages = static_cast<double>(stretch_.countsEnd.total() - stretch_.countsStart.total()) / seconds;
    const double busy = static_cast<double>(stretch_.machineEnd.busy - stretch_.machineStart.busy) /
                        static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;

    std::cout << "\n| consoles | broker CPU | broker peak RSS | console CPU, median | console CPU, max | "
                 "messages/s at the broker | lost | duplicated | out of order | latency p50 | latency p99 |\n"
              << "|---|---|---|---|---|---|---|---|---|---|---|\n"
              << "| " << members_.size() << " | " << fixed(static_cast<double>(brokerUsage_.ns) / 1e9 / seconds * 100, 2)
              << " % | " << mib(brokerUsage_.peakKiB) << " | " << fixed(percentile(cpu, 50), 3) << " % | "
              << fixed(percentile(cpu, 100), 3) << " % | " << fixed(messages, 0) << " | " << lost << " | " << duplicated
              << " | " << outOfOrder << " | " << fixed(percentile(latencies, 50), 0) << " ms | "
              << fixed(percentile(latencies, 99), 0) << " ms |\n\n";
    std::cout << "over " << fixed(seconds, 1) << " s; each console a second: " << fixed(perSecond(fleet::Kind::Readings), 2)
              << " readings, " << fixed(perSecond(fleet::Kind::State), 2) << " state, "
              << fixed(perSecond(fleet::Kind::Field), 2) << " field values, "
              << fixed(perSecond(fleet::Kind::Link) + perSecond(fleet::Kind::Run) + perSecond(fleet::Kind::Log), 2)
              << " link, run and log messages ("
              << fixed(static_cast<double>(stretch_.countsEnd.bytes - stretch_.countsStart.bytes) / seconds /
                           static_cast<double>(members_.size()) / 1024,
                       2)
              << " KiB of topics and payloads), the readings in "
              << fixed(static_cast<double>(batches) / seconds / static_cast<double>(members_.size()), 2)
              << " batches; the newest readings of each batch: latency p50 " << fixed(percentile(freshest, 50), 0)
              << " ms, p99 " << fixed(percentile(freshest, 99), 0) << " ms\n";
    std::cout << "memory: each console " << mib(static_cast<long>(percentile(rss, 50))) << " resident (median), "
              << mib(consolesPss) << " proportional in all; the simulators " << mib(simsPss) << " in all; available "
              << mib(stretch_.availableStart) << " at the start, " << mib(stretch_.availableEnd) << " at the end\n";
    std::cout << "machine: " << ::sysconf(_SC_NPROCESSORS_ONLN) << " CPUs, load average " << stretch_.loadStart
              << " at the start, " << stretch_.loadEnd << " at the end; the fleet's processes (broker, consoles, "
                 "simulators, this watcher) used "
              << fixed(static_cast<double>(fleetNs) / 1e9 / seconds, 2) << " CPUs; the kernel's tick count saw "
              << fixed(busy, 2) << " busy in all (it misses the short wake-ups)\n";
    std::cout << "the broker's log, the consoles' connections ended:";
    const char* sep = " ";
    for (const auto& [how, count] : connectionEnds(scratch_ / "broker.log")) {
        std::cout << sep << count << " \"" << how << "\"";
        sep = ", ";
    }
    std::cout << "\n";
    if (restart_) {
        std::cout << "broker restart: ";
        if (restart_->hung > SteadyClock::duration::zero())
            std::cout << "stopped (SIGSTOP) for " << fixed(std::chrono::duration<double>(restart_->hung).count(), 1)
                      << " s, then ";
        std::cout << "killed (SIGKILL) " << fixed(std::chrono::duration<double>(restart_->at).count(), 1)
                  << " s in, answering again " << std::chrono::duration_cast<std::chrono::milliseconds>(restart_->down).count()
                  << " ms later; ";
        if (restart_->watcherCame)
            std::cout << "the watcher subscribed again "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(restart_->watcherBack).count()
                      << " ms after that\n";
        else
            std::cout << "the watcher did not subscribe again within 300 ms\n";
    }
    if (o_.keep) std::cout << "kept: " << scratch_.string() << "\n";
    const bool restartFailed = restart_ && !restart_->watcherCame;
    return faulty || restartFailed ? 1 : 0;
}

void Fleet::killAll()
{
    for (Member& m : members_) {
        if (m.console > 0) ::kill(m.console, SIGKILL);
        if (m.simulator > 0) ::kill(m.simulator, SIGKILL);
    }
    for (Member& m : members_) {
        if (m.console > 0) fleet::reap(m.console, SteadyClock::now());
        if (m.simulator > 0) fleet::reap(m.simulator, SteadyClock::now());
        m.console = m.simulator = -1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    // A password meant for another broker would make every console refuse this one's URL.
    ::unsetenv("SUBCONSOLE_MQTT_PASSWORD");
    // The broker inherits the limit: a connection for each console, and its files.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < 2 * options.consoles + 64)
        return fail("too few files allowed (ulimit -n " + std::to_string(files.rlim_cur) + ") for the broker");
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    std::string pattern = (fs::temp_directory_path() / "fleet.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return fail("cannot make a scratch folder: " + std::string(std::strerror(errno)));
    const fs::path scratch = pattern;
    std::cout << "fleet: " << options.consoles << " consoles, each with its simulator "
              << (options.replay.empty() ? "at the full line rate" : "replaying " + options.replay) << ", for "
              << options.seconds << " s";
    if (options.restartAt) {
        std::cout << ", the broker killed " << *options.restartAt << " s in";
        if (options.hang > 0) std::cout << " after hanging for " << options.hang << " s";
    }
    std::cout << std::endl;
    if (!options.replay.empty()) {
        // Each simulator plays it from the moment its console opens the line.
        const double plays = captureSeconds(options.replay);
        if (plays < options.seconds + 10)
            std::cerr << "fleet: the capture plays " << fixed(plays, 1) << " s: the lines fall silent before the end\n";
    }
    int status = 0;
    {
        Fleet fleet(options, scratch);
        status = fleet.run();
    }
    if (status == 130) std::cerr << "fleet: interrupted\n";
    if (!options.keep) fs::remove_all(scratch);
    return status;
}
