// SPDX-License-Identifier: GPL-3.0-or-later
#include "brokers.h"

#include "tools/loopback.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

namespace fleet {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Until `port` answers, the process lives and `most` has not passed.
bool answersSoon(pid_t& pid, int port, SteadyClock::duration most)
{
    for (const auto until = SteadyClock::now() + most; SteadyClock::now() < until;) {
        if (loopback::answers(port)) return true;
        if (ended(pid)) {
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

constexpr const char* kRabbitServer = "/usr/lib/rabbitmq/bin/rabbitmq-server";

} // namespace

void BrokerProcess::stop(int signal)
{
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    reap(pid_, SteadyClock::now() + 10s);
    pid_ = -1;
}

Mosquitto::Mosquitto(fs::path dir, int bridgeTo, std::size_t queue) : dir_(std::move(dir))
{
    port_ = loopback::freePort();
    fs::create_directories(dir_);
    // Started as root, mosquitto would become the user "mosquitto", who may not write its log here.
    const passwd* me = ::getpwuid(::getuid());
    std::ofstream conf(dir_ / "mosquitto.conf");
    conf << "user " << (me ? me->pw_name : "root") << "\n"
         << "persistence false\n"
         << "allow_anonymous true\n"
         << "listener " << port_ << " 127.0.0.1\n"
         // The watcher takes every console's messages: its queue must hold a whole fleet's end
         // (each run's and link's last word at once), and none may be dropped for room. The
         // bridge's queue is the same setting: while the far broker is away it holds what the
         // consoles send meanwhile (docs/mqtt.md has its cost).
         << "max_queued_messages " << queue << "\n"
         << "max_inflight_messages 0\n"
         << "log_dest file " << (dir_ / "broker.log").string() << "\n";
    if (bridgeTo) {
        conf << "connection far\n"
             << "address 127.0.0.1:" << bridgeTo << "\n"
             << "topic fleet/# out 1\n"
             << "cleansession false\n"
             << "clientid fleet-bridge\n"
             << "restart_timeout 1 5\n";
    }
}

Mosquitto::~Mosquitto()
{
    stop(SIGTERM);
}

bool Mosquitto::start()
{
    pid_ = spawn({"/usr/sbin/mosquitto", "-c", (dir_ / "mosquitto.conf").string()}, dir_ / "broker.out",
                 dir_ / "broker.err");
    return answersSoon(pid_, port_, 5s);
}

std::string Mosquitto::lastWords() const
{
    return lastLineOf(log());
}

RabbitNode::RabbitNode(fs::path dir, std::string name, int epmdPort, std::vector<std::string> cluster)
    : dir_(std::move(dir)), name_(std::move(name))
{
    port_ = loopback::freePort();
    fs::create_directories(dir_);
    const int amqp = loopback::freePort(), dist = loopback::freePort();
    std::ofstream conf(dir_ / "rabbitmq.conf");
    conf << "listeners.tcp.default = 127.0.0.1:" << amqp << "\n"
         << "mqtt.listeners.tcp.default = 127.0.0.1:" << port_ << "\n"
         << "mqtt.allow_anonymous = true\n";
    if (cluster.size() > 1) {
        conf << "cluster_formation.peer_discovery_backend = classic_config\n";
        for (std::size_t i = 0; i < cluster.size(); ++i)
            conf << "cluster_formation.classic_config.nodes." << i + 1 << " = " << cluster[i] << "\n";
    }
    std::ofstream(dir_ / "enabled_plugins") << "[rabbitmq_mqtt].\n";
    std::ofstream(dir_ / "rabbitmq-env.conf"); // in place of /etc/rabbitmq's
    const std::string d = dir_.string(), home = dir_.parent_path().string();
    environment_ = {"HOME=" + home, // its .erlang.cookie, the cluster's
                    "RABBITMQ_CONF_ENV_FILE=" + d + "/rabbitmq-env.conf",
                    "RABBITMQ_NODENAME=" + name_,
                    "RABBITMQ_NODE_IP_ADDRESS=127.0.0.1",
                    "RABBITMQ_NODE_PORT=" + std::to_string(amqp),
                    "RABBITMQ_DIST_PORT=" + std::to_string(dist),
                    "ERL_EPMD_PORT=" + std::to_string(epmdPort),
                    "RABBITMQ_CONFIG_FILE=" + d + "/rabbitmq.conf",
                    "RABBITMQ_ADVANCED_CONFIG_FILE=" + d + "/advanced.config",
                    "RABBITMQ_ENABLED_PLUGINS_FILE=" + d + "/enabled_plugins",
                    "RABBITMQ_MNESIA_BASE=" + d + "/mnesia",
                    "RABBITMQ_LOG_BASE=" + d + "/log",
                    "RABBITMQ_PLUGINS_EXPAND_DIR=" + d + "/plugins",
                    "RABBITMQ_FEATURE_FLAGS_FILE=" + d + "/feature_flags",
                    "RABBITMQ_PID_FILE=" + d + "/pid",
                    // A node that cannot boot leaves its dump with its logs, not in the caller's
                    // working directory (the checkout, when ./test runs the fleet).
                    "ERL_CRASH_DUMP=" + d + "/erl_crash.dump",
                    // The Erlang VM in the script's place (as under systemd), not behind a shell
                    // that would outlive its SIGKILL: the fleet's signals go to the broker itself.
                    "RUNNING_UNDER_SYSTEMD=true",
                    // Erlang's distribution on the loopback only.
                    "RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS=-kernel inet_dist_use_interface {127,0,0,1}"};
}

RabbitNode::~RabbitNode()
{
    stop(SIGTERM);
}

bool RabbitNode::start()
{
    pid_ = spawn({kRabbitServer}, dir_ / "node.out", dir_ / "node.err", environment_);
    // A node boots in about 11 s on the development machine, a cluster's in 15 to 20.
    return answersSoon(pid_, port_, 90s);
}

std::string RabbitNode::lastWords() const
{
    const std::string err = lastLineOf(dir_ / "node.err");
    return err.empty() ? lastLineOf(dir_ / "node.out") : err;
}

Brokers::Brokers(const Options& options, fs::path scratch) : options_(options), scratch_(std::move(scratch))
{
    switch (options_.engine) {
    case Engine::Mosquitto:
        if (options_.bridge) {
            auto far = std::make_unique<Mosquitto>(scratch_ / "far");
            const int farPort = far->port();
            all_.push_back(std::make_unique<Mosquitto>(scratch_ / "near", farPort, options_.bridgeQueue));
            all_.push_back(std::move(far));
            victim_ = watched_ = all_[1].get();
        } else {
            all_.push_back(std::make_unique<Mosquitto>(scratch_));
            victim_ = watched_ = all_[0].get();
        }
        consolesAddress_ = "127.0.0.1:" + std::to_string(all_[0]->port());
        break;
    case Engine::RabbitMq:
    case Engine::RabbitMqCluster: {
        const int epmd = loopback::freePort();
        // Node names of their own, on this run's epmd: never the system's rabbit@HOST.
        const std::string tag = std::to_string(::getpid());
        const std::size_t nodes = options_.engine == Engine::RabbitMq ? 1 : 3;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < nodes; ++i) names.push_back("fleet" + tag + "n" + std::to_string(i + 1) + "@localhost");
        for (std::size_t i = 0; i < nodes; ++i)
            all_.push_back(std::make_unique<RabbitNode>(scratch_ / ("node" + std::to_string(i + 1)), names[i], epmd,
                                                        nodes > 1 ? names : std::vector<std::string>{}));
        // The cluster's cookie, its own: a random one, readable by this user alone.
        std::random_device random;
        std::string cookie;
        for (int i = 0; i < 32; ++i) cookie += static_cast<char>('A' + random() % 26);
        const fs::path cookieFile = scratch_ / ".erlang.cookie";
        std::ofstream(cookieFile) << cookie;
        fs::permissions(cookieFile, fs::perms::owner_read);
        epmdPort_ = epmd;
        victim_ = all_[0].get();
        watched_ = all_[nodes > 1 ? 1 : 0].get();
        consolesAddress_ = "127.0.0.1:" + std::to_string(all_[0]->port());
        if (nodes > 1) consolesAddress_ += ",127.0.0.1:" + std::to_string(all_[1]->port());
        break;
    }
    }
}

Brokers::~Brokers()
{
    stop();
}

std::optional<std::string> Brokers::start()
{
    if (epmdPort_) {
        epmd_ = spawn({"/usr/bin/epmd", "-port", std::to_string(epmdPort_), "-address", "127.0.0.1"},
                      scratch_ / "epmd.out", scratch_ / "epmd.err");
        if (!answersSoon(epmd_, epmdPort_, 5s)) return "epmd did not start";
    }
    // The far broker before the bridge to it; a cluster's nodes one after the other, each
    // joining those that run (started together, they race to form it, and some fail to boot).
    const bool farFirst = options_.bridge;
    for (std::size_t k = 0; k < all_.size(); ++k) {
        const std::size_t i = farFirst ? all_.size() - 1 - k : k;
        if (!all_[i]->start()) return describe() + " did not start: " + all_[i]->lastWords();
    }
    return std::nullopt;
}

std::string Brokers::consoleUrl(std::size_t i) const
{
    return "mqtt://" + consolesAddress_ + "/fleet/c" + std::to_string(i + 1);
}

int Brokers::watcherPort() const
{
    return watched_->port();
}

std::optional<fs::path> Brokers::consolesLog() const
{
    if (options_.engine != Engine::Mosquitto) return std::nullopt;
    return static_cast<const Mosquitto&>(*all_[0]).log();
}

std::string describe(const Options& options)
{
    switch (options.engine) {
    case Engine::Mosquitto: return options.bridge ? "a Mosquitto bridged to another" : "a Mosquitto";
    case Engine::RabbitMq: return "a RabbitMQ node";
    case Engine::RabbitMqCluster: return "a cluster of three RabbitMQ nodes";
    }
    return {};
}

void Brokers::stop()
{
    for (auto& b : all_) b->stop(SIGTERM);
    if (epmd_ > 0) {
        ::kill(epmd_, SIGTERM);
        reap(epmd_, SteadyClock::now() + 5s);
        epmd_ = -1;
    }
}

} // namespace fleet
