// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/mqttsettings.h"

#include "mqtt/brokersocket.h"
#include "mqtt/passwordfile.h"

#include <utility>

namespace sub {

// Checks what the operator gave for the broker and turns it into settings, or refuses it with a
// reason. makeMqttSettings takes the password from one source, the file before the environment,
// then checks that password, user, TLS and CA file go together. The other two functions share no
// state with it: clientIdProblem refuses an unusable id, while settingsWarning only remarks on
// settings that work.
std::optional<MqttSettings> makeMqttSettings(BrokerAddress address, const std::string& passwordFile,
                                             const std::string& caFile, std::optional<std::string> environmentPassword,
                                             std::string& error)
{
    MqttSettings settings{std::move(address), std::nullopt, caFile};
    if (!passwordFile.empty()) {
        settings.password = readPasswordFile(passwordFile, error);
        if (!settings.password) return std::nullopt;
    } else if (environmentPassword) {
        settings.password = std::move(environmentPassword);
    }
    // An optional that was moved from still holds a value, so this runs for what the move left as
    // well as for a password that the file took precedence over.
    if (environmentPassword) wipe(*environmentPassword);
    if (settings.password && settings.address.user.empty()) {
        error = "a broker password needs a user name in the URL (mqtt://USER@HOST)";
        return std::nullopt;
    }
    if (!caFile.empty() && !settings.address.tls) {
        error = "--mqtt-ca is for an mqtts:// broker";
        return std::nullopt;
    }
    // Read now, as the connection will read it: a file that is no CA is refused at start,
    // not found out at the first connect and then told as a TLS error for ever.
    if (!caFile.empty() && !TlsTrust::load(caFile, error)) return std::nullopt;
    return settings;
}

std::optional<std::string> clientIdProblem(std::string_view id)
{
    if (id.empty()) return "the client id is empty";
    if (id.size() > BrokerAddress::kMaxTopicBytes) return "the client id is longer than MQTT's 65535 bytes";
    // The cast matters where char is signed: the bytes of UTF-8 text from 0x80 up would be
    // negative there and pass for control characters.
    for (const char c : id)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "the client id holds a control character";
    return std::nullopt;
}

std::string settingsWarning(const MqttSettings& settings)
{
    const std::string& host = settings.address.host;
    const bool loopback = host == "localhost" || host == "::1" || host.starts_with("127.");
    if (!settings.password || settings.address.tls || loopback) return {};
    return "the broker password goes to " + host +
           " unencrypted over mqtt://, readable by anyone on the network between: mqtts:// encrypts it";
}

} // namespace sub
