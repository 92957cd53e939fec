// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mqtt/brokeraddress.h"
#include "mqtt/packets.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sub {

// Where and how the telemetry is published: the broker, the password, the CA.
struct MqttSettings {
    BrokerAddress address;
    std::optional<std::string> password;
    std::string caFile; // with TLS: the CA to trust instead of the system's
    // The MQTT the console speaks; none chosen: 5, and 3.1.1 to a broker that refuses 5 or
    // hangs up on it unanswered.
    std::optional<MqttVersion> version{};
    // What the broker knows the console by, the same for every connection of the run; empty:
    // the topic prefix.
    std::string clientId{};
    // MQTT 5: a connection lost is said offline (the will) only once the console has not
    // come back for this long; the broker keeps its session as long.
    std::uint32_t willDelaySeconds = kWillDelaySeconds;
    static constexpr std::uint32_t kWillDelaySeconds = 60;
};

// The client id --mqtt-client-id may give, or why not.
std::optional<std::string> clientIdProblem(std::string_view id);

// The settings for an address, with the password from `passwordFile` (when given) or else
// `environmentPassword`, and a CA file that must hold PEM certificates. nullopt with the
// reason in `error` when something is wrong.
std::optional<MqttSettings> makeMqttSettings(BrokerAddress address, const std::string& passwordFile,
                                             const std::string& caFile, std::optional<std::string> environmentPassword,
                                             std::string& error);

// What the operator should know of settings that work: a password that would cross the
// network in clear text. Empty when nothing.
std::string settingsWarning(const MqttSettings& settings);

} // namespace sub
