// SPDX-License-Identifier: GPL-3.0-or-later
// fleet: many headless consoles on one broker, each with its simulator, watched from the
// broker's far side: what arrived against what each console recorded, what the broker and
// the consoles cost. See --help and docs/mqtt.md.
#include "fleet.h"
#include "options.h"
#include "report.h"

#include "recording/capturesummary.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;

void onSignal(int) { fleet::interrupted = 1; }

std::string fixed(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

int fail(const std::string& why)
{
    std::cerr << "fleet: " << why << "\n";
    return 3;
}

} // namespace

int main(int argc, char** argv)
{
    const fleet::Options options = fleet::parseOptions(argc, argv);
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
    if (options.engine != fleet::Engine::Mosquitto || options.bridge) std::cout << ", on " << fleet::describe(options);
    if (options.restartAt) {
        std::cout << ", " << (options.bridge ? "the far broker" : options.engine == fleet::Engine::RabbitMqCluster ? "the consoles' node" : "the broker")
                  << " killed " << *options.restartAt << " s in";
        if (options.down > 0) std::cout << " for " << options.down << " s";
        if (options.hang > 0) std::cout << " after hanging for " << options.hang << " s";
    }
    std::cout << std::endl;
    if (!options.replay.empty()) {
        // Each simulator plays it from the moment its console opens the line.
        const auto summary = sub::summarizeCapture(options.replay);
        const double plays = summary ? std::chrono::duration<double>(summary->length).count() : 0;
        if (plays < options.seconds + 10)
            std::cerr << "fleet: the capture plays " << fixed(plays, 1) << " s: the lines fall silent before the end\n";
    }
    int status = 0;
    {
        fleet::Fleet fleet(options, scratch);
        status = fleet.run();
        if (status == 0) status = fleet::report(fleet.observation(), options, fleet.brokers(), scratch);
    }
    if (status == 130) std::cerr << "fleet: interrupted\n";
    if (!options.keep) fs::remove_all(scratch);
    return status;
}
