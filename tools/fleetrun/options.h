// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace fleet {

// The brokers a fleet runs on.
enum class Engine {
    Mosquitto,      // one Mosquitto (two with a bridge)
    RabbitMq,       // one RabbitMQ node with its MQTT plugin
    RabbitMqCluster // RabbitMQ nodes clustered: the consoles on the first, the watcher on the second
};

struct Options {
    std::size_t consoles = 0;
    int seconds = 60;
    Engine engine = Engine::Mosquitto;
    bool bridge = false; // consoles on one Mosquitto, the watcher on a second behind a bridge
    std::size_t bridgeQueue = 1000000; // the consoles' Mosquitto's max_queued_messages, which bounds the bridge's queue
    std::optional<double> restartAt;
    double hang = 0;
    double down = 0; // how long the killed broker stays down
    std::optional<double> pauseAt; // the broker stopped (SIGSTOP) then, and let go on (SIGCONT)
    double pauseFor = 0;
    std::string replay;
    bool keep = false;
};

// The command line; --help and a usage error end the program here (status 0 and 2).
Options parseOptions(int argc, char** argv);

} // namespace fleet
