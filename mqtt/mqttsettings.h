// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "mqtt/brokeraddress.h"
#include "mqtt/packets.h"

#include <optional>
#include <string>

namespace sub {

// Where and how the telemetry is published: the broker, the password, the CA.
struct MqttSettings {
    BrokerAddress address;
    std::optional<std::string> password;
    std::string caFile; // with TLS: the CA to trust instead of the system's
    // The MQTT the console speaks; none chosen: 5, and 3.1.1 to a broker that refuses 5.
    std::optional<MqttVersion> version{};
};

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
