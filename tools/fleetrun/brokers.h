// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The brokers a fleet runs on, each a process of the fleet's own on free ports of the loopback
// with its configuration, data and log in the scratch folder: one Mosquitto, two bridged, one
// RabbitMQ node, or RabbitMQ nodes clustered (with an epmd and an Erlang cookie of their own,
// never the system's service).

#include "children.h"
#include "options.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fleet {

// One broker process, which can be killed and started again on the same ports with its data.
class BrokerProcess {
public:
    virtual ~BrokerProcess() = default;
    // Started and answering on its MQTT port; false when it did not within its time.
    virtual bool start() = 0;
    void stop(int signal);
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    // What it said last, to say why it failed.
    virtual std::string lastWords() const = 0;

protected:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Debian's mosquitto with no persistence (a restart forgets everything, as a crash does) and
// queues long enough for one watcher of a whole fleet; optionally bridged to another.
class Mosquitto final : public BrokerProcess {
public:
    // `bridgeTo`: the port of the Mosquitto that fleet/# goes out to (0: none); `queue`: its
    // max_queued_messages.
    Mosquitto(std::filesystem::path dir, int bridgeTo = 0, std::size_t queue = 1000000);
    ~Mosquitto() override;
    bool start() override;
    std::string lastWords() const override;
    std::filesystem::path log() const { return dir_ / "broker.log"; }

private:
    std::filesystem::path dir_;
};

// A node of Debian's RabbitMQ with its MQTT plugin, its node name, ports, data and log of its
// own, on the fleet's epmd with the fleet's cookie; `cluster` names every node of its cluster.
class RabbitNode final : public BrokerProcess {
public:
    RabbitNode(std::filesystem::path dir, std::string name, int epmdPort, std::vector<std::string> cluster);
    ~RabbitNode() override;
    bool start() override;
    std::string lastWords() const override;

private:
    std::filesystem::path dir_;
    std::string name_;
    std::vector<std::string> environment_;
};

// What the options ask for, as the report names it ("a RabbitMQ node").
std::string describe(const Options& options);

// The brokers of one run, as the options ask for them.
class Brokers {
public:
    Brokers(const Options& options, std::filesystem::path scratch);
    ~Brokers();

    // Starts them all: the reason when one did not start.
    std::optional<std::string> start();
    // The URL console i (from 0) publishes to.
    std::string consoleUrl(std::size_t i) const;
    int watcherPort() const;
    // The one the restart kills: the only one, the far one behind a bridge, the consoles' node.
    BrokerProcess& victim() { return *victim_; }
    const std::vector<std::unique_ptr<BrokerProcess>>& all() const { return all_; }
    // Whether the consoles speak MQTT 5 to it, whose wills wait (RabbitMQ 3.10 speaks 3.1.1).
    bool delaysWills() const { return options_.engine == Engine::Mosquitto; }
    // The log of the Mosquitto the consoles are on; none for RabbitMQ.
    std::optional<std::filesystem::path> consolesLog() const;
    std::string describe() const { return fleet::describe(options_); }
    void stop();

private:
    const Options& options_;
    std::filesystem::path scratch_;
    int epmdPort_ = 0; // RabbitMQ's
    pid_t epmd_ = -1;
    std::vector<std::unique_ptr<BrokerProcess>> all_; // the consoles' first
    BrokerProcess* victim_ = nullptr;
    BrokerProcess* watched_ = nullptr;
    std::string consolesAddress_; // HOST:PORT[,HOST:PORT]
};

} // namespace fleet
