// SPDX-License-Identifier: GPL-3.0-or-later
#include "report.h"

#include "telemetry/formats.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>

namespace fleet {
namespace {

using namespace std::chrono_literals;

// Holds what each console published against its own recording, prints the result and works out the
// exit status. report() lets judgeAll() go over the consoles first: it reads each one's CSV, has
// judge() compare, prints the faults and adds everything up in a Totals. The print functions then
// work from that Totals and the Observation, so they have to run after it. Rates and CPU shares
// are differences between the two ends of the measured stretch, divided by its length, which
// therefore has to be above zero.
std::vector<std::string> csvRows(const fs::path& dives)
{
    std::vector<std::string> rows;
    std::error_code error;
    // With the error code, a missing folder gives no rows instead of an exception, and the verdict
    // then says that the CSV holds none. judge() takes row n as seq n, so the rows have to come
    // from a single CSV: the files are read in no set order.
    for (const auto& f : fs::directory_iterator(dives, error)) {
        if (f.path().extension() != ".csv") continue;
        std::ifstream in(f.path());
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) rows.push_back(line);
    }
    return rows;
}

// The nearest-rank percentile: one of the values themselves, not a mean of two. Of 10 values, p 50
// gives rank 5 and p 99 gives ceil(9.9) = 10, the largest. It takes its own copy, as it sorts.
// With no values it gives NAN.
double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100 * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

// Formats apart from std::cout, so no precision setting lingers in the stream for the numbers
// printed later.
std::string fixed(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string mib(long kib) { return fixed(static_cast<double>(kib) / 1024, 1) + " MiB"; }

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
        // 9 is the length of ": Client ". In "1700: Client abc closed its connection." the mark is
        // at 4, the id runs from 13 up to 16, and the rest, "closed its connection.", is the key
        // that gets counted.
        const std::size_t idStart = client + 9, idEnd = line.find(' ', idStart);
        if (idEnd == std::string::npos) continue;
        const std::string id = line.substr(idStart, idEnd - idStart);
        // The watcher, probes of the port, and the bridge.
        if (id == "fleet-watcher" || id == "<unknown>" || id.ends_with("fleet-bridge")) continue;
        ++ends[line.substr(idEnd + 1)];
    }
    return ends;
}

// Compared byte for byte with the end_reason of the run message, so it has to change together with
// the text the console writes.
constexpr std::string_view kEndReason = "收到信号 SIGTERM";

// The fleet's sums over its consoles.
struct Totals {
    std::size_t lost = 0, duplicated = 0, outOfOrder = 0, faulty = 0, batches = 0;
    std::size_t dropped = 0, lostElsewhere = 0, staleOffline = 0;
    // One console may add to several kinds, so these counts can sum to more than faulty.
    std::map<std::string, std::size_t> faultKinds;
    // CPU in percent of one core and memory have one value per console; the latencies, in
    // milliseconds, one per reading and one per batch.
    std::vector<double> cpu, rssKiB, latencies, freshest;
    long consolesPssKiB = 0, simulatorsPssKiB = 0;
    std::uint64_t fleetNs = 0; // the broker, the consoles, the simulators, this program
};

// Adds how the process ended to what its messages showed. An early end is said alone, without the
// status test, so one death does not appear as two faults. 128 + SIGTERM is 143.
std::vector<std::string> faultsOf(const Member& m, const Verdict& v, const Verdict::Expected& expected)
{
    std::vector<std::string> faults = v.faults(expected);
    if (m.endedEarly) faults.push_back("it ended before the SIGTERM, with status " + std::to_string(*m.endedEarly));
    else if (m.status != 128 + SIGTERM) faults.push_back("it ended with status " + std::to_string(m.status));
    return faults;
}

// Groups the faults under fixed names, without the numbers that faults() puts in its texts, so
// that the same fault adds up over the consoles. The conditions follow those of faults() and
// faultsOf(), so a change there has to be made here as well.
void countFaultKinds(const Member& m, const Verdict& v, const Verdict::Expected& expected,
                     std::map<std::string, std::size_t>& kinds)
{
    const std::uint64_t said = v.droppedSaid.value_or(0);
    // A loss is a fault only beyond what the run itself counted: 5 lost with 5 said is none, 5
    // with 3 said is a loss, 3 with 5 said is a wrong count.
    if (v.lost > said) ++kinds["lost readings"];
    if (v.lost < said) ++kinds["more counted as dropped than were lost"];
    if (v.recorded && !v.lastIsLastRow) ++kinds["the last readings not the CSV's last row"];
    if (v.unlike) ++kinds["readings unlike their CSV row"];
    // The stale ones are counted among the same messages, so this unsigned difference cannot wrap.
    // It leaves the offlines after the last sign of life, of which there should be one.
    if (v.offline - v.staleOffline == 0) ++kinds["no offline"];
    if (v.offline - v.staleOffline > 1) ++kinds["offline more than once at the end"];
    if (expected.wontSayStaleOffline && v.staleOffline) ++kinds["offline while it lived on"];
    if (!v.runEnded || v.endReason != kEndReason) ++kinds["the run not ended by the SIGTERM"];
    if (m.endedEarly || m.status != 128 + SIGTERM) ++kinds["ended otherwise"];
}

// The latencies of the readings that arrived in the stretch, and of the newest of each batch
// (the readings that arrived together, the next more than 300 ms later).
void addLatencies(const ConsoleTally& tally, const Stretch& stretch, Totals& t)
{
    const auto& arrivals = tally.arrivals();
    for (std::size_t a = 0; a < arrivals.size(); ++a) {
        if (arrivals[a].at < stretch.start || arrivals[a].at > stretch.end) continue;
        t.latencies.push_back(static_cast<double>(arrivals[a].latency.count()));
        // Needs the arrivals in the order they came. With readings at 0, 40, 80 and 1000 ms, the
        // one at 80 closes a batch, since the next is 920 ms away, and the one at 1000 because it
        // is the last. The next arrival is looked at even if it lies past the stretch.
        if (a + 1 == arrivals.size() || arrivals[a + 1].at - arrivals[a].at > 300ms) {
            t.freshest.push_back(static_cast<double>(arrivals[a].latency.count()));
            ++t.batches;
        }
    }
}

// Behind a bridge, the far broker acknowledges what the bridge hands it and then passes it on:
// what it had not passed on to the watcher when it was killed dies with it. Those are the rows
// of the last seconds before the kill (a batch a second, and the way through two brokers).
std::function<bool(const std::string&)> diedWithTheFarBroker(const Options& options, const Observation& seen)
{
    // The empty function means that no loss is excused; judge() tests for it before calling.
    if (!options.bridge || !seen.restart) return nullptr;
    const auto killed = seen.restart->killed;
    return [killed](const std::string& row) {
        // The wall time is the second column, between the first two commas. With a kill at
        // 12:00:10, rows from 12:00:07 up to the kill count as gone with the broker; one from
        // 12:00:06 stays lost, and so does a row whose time cannot be read.
        const std::size_t a = row.find(','), b = row.find(',', a + 1);
        const auto wall = sub::parseWallTimeText(row.substr(a + 1, b - a - 1));
        return wall && *wall <= killed && killed - *wall <= 3s;
    };
}

// Judges each console, says the faults of the first ten, and sums the fleet.
Totals judgeAll(const Observation& seen, const Options& options, const Verdict::Expected& expected)
{
    Totals t;
    const double seconds = seen.stretch.seconds();
    t.fleetNs = seen.brokers.ns() + (seen.stretch.selfEnd - seen.stretch.selfStart);
    const auto elsewhere = diedWithTheFarBroker(options, seen);
    for (std::size_t i = 0; i < seen.members.size(); ++i) {
        const Member& m = seen.members[i];
        // tallies and members share one index, so both have to hold the consoles in the same
        // order.
        const Verdict v = judge(seen.tallies[i], csvRows(m.dir / "dives"), elsewhere);
        t.lost += v.lost;
        t.dropped += v.droppedSaid.value_or(0);
        t.lostElsewhere += v.lostElsewhere;
        t.staleOffline += v.staleOffline;
        t.duplicated += v.duplicated;
        t.outOfOrder += v.outOfOrder;
        if (const std::vector<std::string> faults = faultsOf(m, v, expected); !faults.empty()) {
            // Counts each faulty console, though only the first ten are spelled out.
            if (++t.faulty <= 10) {
                std::cout << "c" << i + 1 << ":";
                for (std::size_t f = 0; f < faults.size(); ++f) std::cout << (f ? "; " : " ") << faults[f];
                std::cout << "\n";
            }
            countFaultKinds(m, v, expected, t.faultKinds);
        }
        // Nanoseconds to percent of one core: 600,000,000 ns over 60 s are 0.6 / 60 * 100 = 1 %.
        t.cpu.push_back(static_cast<double>(m.cpuEnd - m.cpuStart) / 1e9 / seconds * 100);
        t.fleetNs += (m.cpuEnd - m.cpuStart) + (m.simCpuEnd - m.simCpuStart);
        // Proportional memory splits shared pages among the processes that map them, so it can be
        // added up. Resident memory counts them in full for each process, so it is kept per
        // console and shown as a median.
        t.consolesPssKiB += m.pssKiB;
        t.simulatorsPssKiB += m.simPssKiB;
        t.rssKiB.push_back(static_cast<double>(m.rssKiB));
        addLatencies(seen.tallies[i], seen.stretch, t);
    }
    if (t.faulty > 10) std::cout << "… and " << t.faulty - 10 << " more consoles with faults\n";
    if (t.faulty) {
        std::cout << "faults in " << t.faulty << " of " << seen.members.size() << " consoles:";
        const char* sep = " ";
        for (const auto& [kind, count] : t.faultKinds) {
            std::cout << sep << kind << " " << count;
            sep = ", ";
        }
        std::cout << "\n";
    }
    return t;
}

void printTable(const Observation& seen, const Totals& t)
{
    const double seconds = seen.stretch.seconds();
    const double messages =
        static_cast<double>(seen.stretch.countsEnd.total() - seen.stretch.countsStart.total()) / seconds;
    // A Markdown table: heading, rule and row each need the same 11 columns. The maximum is taken
    // as the 100th percentile, and lost includes the readings that the consoles counted as
    // dropped.
    std::cout << "\n| consoles | broker CPU | broker peak RSS | console CPU, median | console CPU, max | "
                 "messages/s at the broker | lost | duplicated | out of order | latency p50 | latency p99 |\n"
              << "|---|---|---|---|---|---|---|---|---|---|---|\n"
              << "| " << seen.members.size() << " | "
              << fixed(static_cast<double>(seen.brokers.ns()) / 1e9 / seconds * 100, 2) << " % | "
              << mib(seen.brokers.peakKiB()) << " | " << fixed(percentile(t.cpu, 50), 3) << " % | "
              << fixed(percentile(t.cpu, 100), 3) << " % | " << fixed(messages, 0) << " | " << t.lost << " | "
              << t.duplicated << " | " << t.outOfOrder << " | " << fixed(percentile(t.latencies, 50), 0) << " ms | "
              << fixed(percentile(t.latencies, 99), 0) << " ms |\n\n";
}

void printTraffic(const Observation& seen, const Totals& t)
{
    const double seconds = seen.stretch.seconds();
    const double consoles = static_cast<double>(seen.members.size());
    // The kind's value is the index into byKind. 6000 more messages over 60 s from 10 consoles
    // make 10 a second for each.
    const auto perSecond = [&](Kind k) {
        const auto i = static_cast<std::size_t>(k);
        return static_cast<double>(seen.stretch.countsEnd.byKind[i] - seen.stretch.countsStart.byKind[i]) / seconds /
               consoles;
    };
    std::cout << "over " << fixed(seconds, 1) << " s; each console a second: " << fixed(perSecond(Kind::Readings), 2)
              << " readings, " << fixed(perSecond(Kind::State), 2) << " state, " << fixed(perSecond(Kind::Field), 2)
              << " field values, " << fixed(perSecond(Kind::Link) + perSecond(Kind::Run) + perSecond(Kind::Log), 2)
              << " link, run and log messages ("
              << fixed(static_cast<double>(seen.stretch.countsEnd.bytes - seen.stretch.countsStart.bytes) / seconds /
                           consoles / 1024,
                       2)
              << " KiB of topics and payloads), the readings in "
              << fixed(static_cast<double>(t.batches) / seconds / consoles, 2)
              << " batches; the newest readings of each batch: latency p50 " << fixed(percentile(t.freshest, 50), 0)
              << " ms, p99 " << fixed(percentile(t.freshest, 99), 0) << " ms\n";
}

void printMachine(const Observation& seen, const Totals& t)
{
    const Stretch& s = seen.stretch;
    const double seconds = s.seconds();
    // Clock ticks to CPUs: at 100 ticks a second, 12000 busy ticks are 120 s of CPU time, which
    // over 60 s makes 2 CPUs.
    const double busy = static_cast<double>(s.machineEnd.busy - s.machineStart.busy) /
                        static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
    std::cout << "memory: each console " << mib(static_cast<long>(percentile(t.rssKiB, 50))) << " resident (median), "
              << mib(t.consolesPssKiB) << " proportional in all; the simulators " << mib(t.simulatorsPssKiB)
              << " in all; available " << mib(s.availableStart) << " at the start, " << mib(s.availableEnd)
              << " at the end\n";
    std::cout << "machine: " << ::sysconf(_SC_NPROCESSORS_ONLN) << " CPUs, load average " << s.loadStart
              << " at the start, " << s.loadEnd << " at the end; the fleet's processes (broker, consoles, "
                 "simulators, this watcher) used "
              << fixed(static_cast<double>(t.fleetNs) / 1e9 / seconds, 2) << " CPUs; the kernel's tick count saw "
              << fixed(busy, 2) << " busy in all (it misses the short wake-ups)\n";
}

void printBroker(const Observation& seen, const Options& options, const Brokers& brokers, const Totals& t)
{
    if (const auto log = brokers.consolesLog()) {
        std::cout << "the broker's log, the consoles' connections ended:";
        const char* sep = " ";
        for (const auto& [how, count] : connectionEnds(*log)) {
            std::cout << sep << count << " \"" << how << "\"";
            sep = ", ";
        }
        std::cout << "\n";
    }
    if (brokers.all().size() > 1) {
        std::cout << "the brokers' peaks:";
        for (std::size_t b = 0; b < seen.brokers.each.size(); ++b)
            std::cout << (b ? ", " : " ") << mib(seen.brokers.each[b].peakKiB);
        std::cout << " (the consoles' first)\n";
    }
    std::cout << "readings counted as dropped by the consoles: " << t.dropped;
    if (options.bridge) std::cout << "; lost with the far broker (taken in the last 3 s before its kill): " << t.lostElsewhere;
    std::cout << "; stale offlines (followed by the console's life): " << t.staleOffline << "\n";
    if (options.pauseAt)
        std::cout << "broker paused: stopped (SIGSTOP) " << fixed(*options.pauseAt, 1) << " s in, let go on (SIGCONT) "
                  << fixed(options.pauseFor, 1) << " s later\n";
    // Everything below is about the kill, the late watcher included, so a run without one ends
    // here.
    if (!seen.restart) return;
    const Restart& r = *seen.restart;
    const auto ms = [](SteadyClock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::cout << (options.bridge ? "far broker restart: " : options.engine == Engine::RabbitMqCluster ? "node lost: " : "broker restart: ");
    if (r.hung > SteadyClock::duration::zero())
        std::cout << "stopped (SIGSTOP) for " << fixed(std::chrono::duration<double>(r.hung).count(), 1) << " s, then ";
    std::cout << "killed (SIGKILL) " << fixed(std::chrono::duration<double>(r.at).count(), 1) << " s in";
    if (!r.again) {
        std::cout << ", for good; the consoles went on to the next node\n";
    } else {
        std::cout << ", answering again " << ms(r.down) << " ms later";
        // Three endings: the watcher's connection held, it came back in time, or it did not. Of
        // these only the last makes report() return 1.
        if (!r.watcherLost) std::cout << "\n";
        else if (r.watcherCame) std::cout << "; the watcher subscribed again " << ms(r.watcherBack) << " ms after that\n";
        else std::cout << "; the watcher did not subscribe again within 300 ms\n";
    }
    if (seen.late) {
        std::cout << "a watcher subscribed after the return found the retained link and run of " << seen.late->whole << " of "
                  << seen.members.size() << " consoles";
        // missing holds indexes from 0, so 1 is added to get the console's name.
        for (std::size_t i = 0; i < seen.late->missing.size() && i < 10; ++i)
            std::cout << (i ? ", " : "; missing: ") << "c" << seen.late->missing[i] + 1;
        std::cout << "\n";
    } else if (options.engine == Engine::Mosquitto && r.again) {
        std::cout << "no late watcher: the run ends less than 35 s after the return\n";
    }
}

} // namespace

int report(const Observation& seen, const Options& options, const Brokers& brokers, const fs::path& scratch)
{
    // Where the broker delays wills, a stale offline is a fault of the console; elsewhere it is
    // only counted and printed.
    const Verdict::Expected expected{kEndReason, brokers.delaysWills()};
    // Has to come before the printers: it fills the totals, and the faults it prints head the
    // report.
    const Totals totals = judgeAll(seen, options, expected);
    printTable(seen, totals);
    printTraffic(seen, totals);
    printMachine(seen, totals);
    printBroker(seen, options, brokers, totals);
    if (options.keep) std::cout << "kept: " << scratch.string() << "\n";
    const bool restartFailed = seen.restart && seen.restart->watcherLost && !seen.restart->watcherCame;
    const bool lateFailed = seen.late && !seen.late->missing.empty();
    // Duplicates and readings out of order show in the table but do not by themselves make a
    // console faulty, so they leave the status at 0.
    return totals.faulty || restartFailed || lateFailed ? 1 : 0;
}

} // namespace fleet
