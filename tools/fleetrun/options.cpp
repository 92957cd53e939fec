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

// Printed as it stands by --help, so it has to be kept in step by hand with the code it describes:
// the default of 60 seconds is the initial value in Options, status 1 comes from report(), status
// 2 from usage(), and the quoted end reason is kEndReason in report.cpp. Status 143 is 128 +
// SIGTERM (15).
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

// Never returns, and parseOptions relies on that: after a failed check it goes on to dereference
// the optional it has just tested, with no else branch.
[[noreturn]] void usage(const std::string& problem)
{
    std::cerr << "fleet: " << problem << "\n(see fleet --help)\n";
    std::exit(2);
}

// Takes the text only if strtod consumed all of it: "2.5" and "1e3" pass, "5s" stops at the "s"
// and is refused. The empty text needs its own test, as strtod then ends on the terminator just as
// after a full match. "inf" and "nan" are refused too, so callers can compare the result with
// plain limits.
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
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            // Moves the loop's own index, captured by reference, so the value is not read again as
            // an argument. The next argument is taken whatever it looks like, even with a leading
            // dash.
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            std::exit(0);
        } else if (a == "--replay") {
            // Made absolute so that the path no longer depends on the working directory of whoever
            // opens it.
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
            // The known options are matched before the test for a leading dash below, which takes
            // everything else of that form: "-5" is reported as an unknown option, not as a bad N.
            o.keep = true;
        } else if (a.rfind("-", 0) == 0) {
            usage("unknown option " + a);
        } else {
            plain.push_back(a);
        }
    }
    if (plain.empty() || plain.size() > 2) usage("N (and SECONDS) expected");
    const auto n = number(plain[0]);
    // The range and the floor test come before the cast to size_t, so 2.5, 0 and negative numbers
    // never reach it.
    if (!n || *n < 1 || *n > 2000 || *n != std::floor(*n)) usage("N is a whole number from 1 to 2000: " + plain[0]);
    o.consoles = static_cast<std::size_t>(*n);
    if (plain.size() == 2) {
        const auto s = number(plain[1]);
        if (!s || *s < 4 || *s != std::floor(*s)) usage("SECONDS is a whole number, 4 or more: " + plain[1]);
        o.seconds = static_cast<int>(*s);
    }
    // Checked after the loop because the options and SECONDS may come in any order. With 60
    // seconds a restart at 59.5 passes, one at 60 does not.
    if (o.restartAt && *o.restartAt >= o.seconds) usage("--restart-broker-at must come before the end");
    // A hang of 0 means the option was not given. The hang ends at the kill: with a restart at 20
    // and a hang of 5 the broker stops 15 s in, so a hang of 20 or more would have to begin no
    // later than the run itself.
    if (o.hang > 0 && (!o.restartAt || o.hang >= *o.restartAt))
        usage("--hang-broker-for needs --restart-broker-at, and a time before it");
    return o;
}

} // namespace fleet
