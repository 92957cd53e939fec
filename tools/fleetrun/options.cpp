// SPDX-License-Identifier: GPL-3.0-or-later
#include "options.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

namespace fleet {
namespace {

namespace fs = std::filesystem;

// Turns the command line into an Options value, or ends the program with the help (status 0) or a
// complaint (status 2). parseOptions() goes through the arguments once, checks each value as it
// takes it and sets the bare words aside; N and SECONDS are read from those after the loop. The
// rules that join several options come last, as they need the final values wherever these stood on
// the line. A caller therefore gets back only options that passed them all.
const char* const kHelp = R"(Usage: fleet N [SECONDS] [options]

Starts a Mosquitto of its own (a free port of the loopback, no persistence; or the brokers
--engine and --bridge name) and a watcher subscribed to fleet/# (QoS 1, clean session), then
N headless consoles, each with a simulator of its own at the full line rate, recording
(--record) and publishing under fleet/c1 ... fleet/cN. SECONDS (default 60) after the last of
them is running, all are sent SIGTERM at once. Then each console's readings are held against
its CSV: every seq once and in order, each message its CSV row, the last one the CSV's last
row; its link must have said offline exactly once and its run must have ended with
"收到信号 SIGTERM".

It prints the faults of each console, and a table: the broker's CPU (of one core) and peak
resident memory, the consoles' CPU (all threads; median and max), the messages a second the
broker passed on, the readings lost, duplicated and out of order, and their latency (arrival
at the watcher minus the message's wall_time) at the median and the 99th percentile; CPU
and rates over the steady stretch, from a few seconds after the start to the SIGTERM.
Exits with status 1 on any loss (behind a bridge, but what died with the far broker: the
readings of the last 3 s before it was killed), dropped readings not counted exactly in the
run's dropped_readings, a readings message unlike its row, a link that did not say offline
exactly once (a stale offline, one followed by the console's life, counts against MQTT 5
brokers, whose wills wait), a run that did not end so, a console that did not end on SIGTERM
with status 143, or, 35 s after a Mosquitto's restart, a late watcher that does not find every
console's link and run retained; with 2 on a usage error, 3 when the fleet could not be started.

Options:
  --engine E                the brokers: mosquitto (default); rabbitmq, one RabbitMQ node with
                            its MQTT plugin; rabbitmq-cluster, three RabbitMQ nodes clustered
                            (the MQTT plugin of RabbitMQ 3.10 takes connections only where a
                            majority of the nodes is up), the consoles given the first two as
                            their addresses and the watcher on the second
  --bridge                  with mosquitto: the consoles on one Mosquitto, bridged (fleet/#
                            out, QoS 1) to a second that the watcher is on; --restart-broker-at
                            then kills the far one
  --bridge-queue N          with --bridge: the consoles' Mosquitto's max_queued_messages, the
                            bound of what waits for the far broker (default 1000000;
                            Mosquitto's own default is 1000)
  --replay FILE             the simulators play this raw capture (subconsole --record)
                            instead of the full line rate
  --restart-broker-at S     kill the broker with SIGKILL S seconds in (as a crash or the
                            OOM killer would: nothing flushed, no will sent) and start it
                            again on the same port; in a cluster, kill the consoles' node
                            for good: they move to the next
  --down-for D              with --restart-broker-at: keep the killed broker down D seconds
                            before it is started again
  --hang-broker-for D       with --restart-broker-at: stop the broker (SIGSTOP) D seconds
                            before it is killed, as a broker that hangs until a watchdog
                            restarts it: what the consoles send meanwhile is in flight when
                            it dies (on the loopback a killed broker's connections close at
                            once, and a console that is told so sends nothing into them)
  --pause-broker-at S       stop the broker (SIGSTOP) S seconds in, and let it go on (SIGCONT)
  --pause-for D             D seconds later (default 120): a broker that hangs and recovers,
                            reading then what waited in its sockets (the connections the
                            consoles gave up meanwhile among it)
  --keep                    keep the scratch folder (the broker's log, each console's
                            output and recording) and say where it is
  --help                    show this help and exit
)";

// Being noreturn, it lets the callers read an optional right after a check that ends here, with no
// further branch.
[[noreturn]] void usage(const std::string& problem)
{
    std::cerr << "fleet: " << problem << "\n(see fleet --help)\n";
    std::exit(2);
}

// Takes the text only if strtod() used it whole: "5s" leaves end at the 's' and is refused, and
// "abc" leaves it at the 'a'. Empty text needs its own test, as *end is already the terminating
// zero there. "inf", "nan" and an overflow such as "1e999" fall to isfinite(). Signs and fractions
// pass, so each caller checks its own range.
std::optional<double> number(const std::string& text)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(v)) return std::nullopt;
    return v;
}

} // namespace

Options parseOptions(int argc, char** argv)
{
    Options o;
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own i, so a word taken as a value is not looked at again as an
        // option. Whatever comes next is taken, even if it starts with a dash.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            // Ends at once: what stood before has been checked already, what follows is not looked
            // at. So "--help --foo" exits with 0, and "--foo --help" with 2.
            std::cout << kHelp;
            std::exit(0);
        } else if (a == "--replay") {
            // Made absolute while the working folder is still the caller's, so that the path names
            // the same file for a process started in another one.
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
        } else if (a == "--engine") {
            const std::string v = value();
            if (v == "mosquitto") o.engine = Engine::Mosquitto;
            else if (v == "rabbitmq") o.engine = Engine::RabbitMq;
            else if (v == "rabbitmq-cluster") o.engine = Engine::RabbitMqCluster;
            else usage("not an engine: " + v + " (mosquitto, rabbitmq or rabbitmq-cluster)");
        } else if (a == "--bridge") {
            o.bridge = true;
        } else if (a == "--bridge-queue") {
            const std::string v = value();
            const auto n = number(v);
            // Whole numbers of 1 or more: "1000" and "1e3" pass, "0.5" and "1000.5" do not.
            if (!n || *n < 1 || *n != std::floor(*n)) usage("not a number of messages: " + v);
            o.bridgeQueue = static_cast<std::size_t>(*n);
        } else if (a == "--down-for") {
            const std::string v = value();
            const auto down = number(v);
            if (!down || *down <= 0) usage("not a time in seconds: " + v);
            o.down = *down;
        } else if (a == "--pause-broker-at" || a == "--pause-for") {
            const std::string v = value();
            const auto t = number(v);
            if (!t || *t <= 0) usage("not a time in seconds: " + v);
            // Both options share the check but not the way they are stored: an unset pauseAt is an
            // empty optional, an unset pauseFor is 0, which gets its default further down.
            if (a == "--pause-for") o.pauseFor = *t;
            else o.pauseAt = t;
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a.rfind("-", 0) == 0) {
            // Has to come after the known options, as it catches whatever begins with a dash. A
            // negative N such as "-5" ends here too and does not reach the range check.
            usage("unknown option " + a);
        } else {
            plain.push_back(a);
        }
    }
    if (plain.empty() || plain.size() > 2) usage("N (and SECONDS) expected");
    const auto n = number(plain[0]);
    // The null test comes first, since the others read the value. After this line there is at
    // least one console.
    if (!n || *n < 1 || *n > 2000 || *n != std::floor(*n)) usage("N is a whole number from 1 to 2000: " + plain[0]);
    o.consoles = static_cast<std::size_t>(*n);
    if (plain.size() == 2) {
        const auto s = number(plain[1]);
        if (!s || *s < 4 || *s != std::floor(*s)) usage("SECONDS is a whole number, 4 or more: " + plain[1]);
        o.seconds = static_cast<int>(*s);
    }
    if (o.restartAt && *o.restartAt >= o.seconds) usage("--restart-broker-at must come before the end");
    // The hang ends with the kill, so it has to begin after the start: with a kill at 20 s, a hang
    // of 5 begins at 15, while one of 20 would begin at 0 and is refused.
    if (o.hang > 0 && (!o.restartAt || o.hang >= *o.restartAt))
        usage("--hang-broker-for needs --restart-broker-at, and a time before it");
    if (o.down > 0 && !o.restartAt) usage("--down-for needs --restart-broker-at");
    if (o.down > 0 && o.engine == Engine::RabbitMqCluster) usage("in a cluster the killed node stays down: no --down-for");
    // In a run of 60 s, a kill at 40 with 15 s down is over at 55 and passes; with 20 s down it
    // makes 60 and is refused.
    if (o.restartAt && *o.restartAt + o.down >= o.seconds) usage("the broker must be back before the end");
    if (o.bridge && o.engine != Engine::Mosquitto) usage("--bridge is for mosquitto");
    // The number repeats the default in Options and stands for "not given", so the two have to
    // change together.
    if (o.bridgeQueue != 1000000 && !o.bridge) usage("--bridge-queue goes with --bridge");
    if (o.pauseFor > 0 && !o.pauseAt) usage("--pause-for needs --pause-broker-at");
    // Filled in before the next check, which needs the real length. A pause at 10 with no
    // --pause-for lasts to 130, so the default 60 seconds are refused and a run of 131 or more is
    // needed.
    if (o.pauseAt && o.pauseFor == 0) o.pauseFor = 120;
    if (o.pauseAt && *o.pauseAt + o.pauseFor >= o.seconds) usage("the broker must go on before the end");
    if (o.pauseAt && o.restartAt) usage("--pause-broker-at or --restart-broker-at, not both");
    return o;
}

} // namespace fleet
