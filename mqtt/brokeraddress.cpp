// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/brokeraddress.h"

#include "mqtt/publisher.h"
#include "serial/networkaddress.h"
#include "telemetry/fieldtable.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace sub {
namespace {

// The levels of a topic we publish to may not hold MQTT's wildcards.
bool holdsWildcard(std::string_view s)
{
    return s.find_first_of("+#") != std::string_view::npos;
}

// MQTT's strings are UTF-8 without control characters; the first code point that is not
// one, as U+XXXX, or "bytes that are not UTF-8".
std::optional<std::string> badCharacter(std::string_view s)
{
    // Each pass decodes one whole code point and then steps over its bytes, so `i` stands on a
    // lead byte at the top of the loop. An empty string has nothing to refuse.
    for (std::size_t i = 0; i < s.size();) {
        const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
        const std::uint8_t b = byte(i);
        // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
        // byte (0x80 to 0xBF) or 0xF8 and above matches none and gives 0.
        const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // Checked before the bytes that follow are read, so a sequence cut short by the end of the
        // string is never read past it.
        if (length == 0 || i + static_cast<std::size_t>(length) > s.size()) return "bytes that are not UTF-8";
        // The mask drops the length bits. For C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 makes
        // U+00E9.
        std::uint32_t c = length == 1 ? b : b & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            if ((byte(i + static_cast<std::size_t>(k)) & 0xC0) != 0x80) return "bytes that are not UTF-8";
            c = (c << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3F);
        }
        // Indexed by length, the smallest code point that needs that many bytes. C0 AF decodes to
        // 0x2F, below 0x80, so it is an overlong form and refused, as are surrogates and anything
        // past U+10FFFF.
        static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return "bytes that are not UTF-8";
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            char name[32];
            std::snprintf(name, sizeof name, "a control character (U+%04X)", static_cast<unsigned>(c));
            return name;
        }
        i += static_cast<std::size_t>(length);
    }
    return std::nullopt;
}

// The longest topic the console publishes to, after the prefix.
std::size_t longestTopicAfterPrefix()
{
    // Asked with an empty prefix, so that the prefix's own length can be added to the result.
    std::size_t longest = std::max({readingsTopic("").size(), logTopic("").size(), linkTopic("").size(),
                                     runTopic("").size(), stateTopic("").size()});
    for (const Field f : allFields()) longest = std::max(longest, fieldTopic("", f).size());
    return longest;
}

// Why the topics cannot go under `prefix`: a broker would drop them, or take them for its own.
std::optional<std::string> prefixProblem(std::string_view prefix)
{
    // A ? is no wildcard, but the URL is cut only at its first slash, so a query such as ?x=1
    // would otherwise become part of every topic.
    if (holdsWildcard(prefix) || prefix.find('?') != std::string_view::npos)
        return "the topic prefix may not hold +, # or ?: " + std::string(prefix);
    if (const auto bad = badCharacter(prefix)) return "the topic prefix holds " + *bad;
    if (prefix.starts_with('$')) return "the topic prefix may not begin with $, which marks the broker's own topics";
    if (const std::size_t longest = prefix.size() + longestTopicAfterPrefix(); longest > BrokerAddress::kMaxTopicBytes)
        return "the topic prefix is " + std::to_string(prefix.size()) + " bytes long: its longest topic would be " +
               std::to_string(longest) + ", more than MQTT's " + std::to_string(BrokerAddress::kMaxTopicBytes);
    return std::nullopt;
}

std::string defaultPrefix(std::string_view hostName)
{
    std::string host(hostName.empty() ? "localhost" : hostName);
    // A slash would add a topic level and the other two are wildcards: host "rov/1+2" gives
    // "subconsole/rov_1_2".
    for (char& c : host)
        if (c == '/' || c == '+' || c == '#') c = '_';
    return "subconsole/" + host;
}

} // namespace

// On failure `error` holds the reason and nothing is returned; on success `error` is left as it
// was.
std::optional<BrokerAddress> parseBrokerUrl(std::string_view url, std::string_view hostName, std::string& error)
{
    BrokerAddress a;
    if (url.starts_with("mqtt://")) {
        url.remove_prefix(7);
        a.port = BrokerAddress::kPlainPort;
    } else if (url.starts_with("mqtts://")) {
        url.remove_prefix(8);
        a.tls = true;
        a.port = BrokerAddress::kTlsPort;
    } else {
        error = "the broker URL must start with mqtt:// or mqtts://";
        return std::nullopt;
    }

    // Cut before the @ is looked for, so one in the prefix is not taken for the end of a user
    // name. Without a slash the whole rest is the authority.
    const std::size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    std::string_view prefix = slash == std::string_view::npos ? std::string_view() : url.substr(slash + 1);

    // The last @ counts, so a user name may hold one itself: "a@b@host" gives user "a@b".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        if (user.find(':') != std::string_view::npos) {
            error = kNoPasswordInUrl;
            return std::nullopt;
        }
        if (user.empty()) {
            error = "the broker URL has an empty user name";
            return std::nullopt;
        }
        if (const auto bad = badCharacter(user)) {
            error = "the broker URL's user name holds " + *bad;
            return std::nullopt;
        }
        a.user = user;
        authority.remove_prefix(at + 1);
    }

    // The scheme's port, for each host in the list that names none.
    const int defaultPort = a.port;
    std::vector<BrokerEndpoint> hosts;
    // One pass for each comma-separated address; the first bad one refuses the whole URL. A
    // trailing comma leaves an empty last piece, which is parsed like the others.
    for (std::size_t start = 0;;) {
        const std::size_t comma = authority.find(',', start);
        const std::string_view one = authority.substr(start, comma == std::string_view::npos ? comma : comma - start);
        std::string problem;
        std::optional<HostAndPort> parsed = parseHostAndPort(one, problem);
        if (!parsed) {
            error = "the broker URL's address: " + problem;
            return std::nullopt;
        }
        hosts.push_back({std::move(parsed->host), parsed->port ? int(*parsed->port) : defaultPort});
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // There is at least one host here, as the loop either adds one or returns.
    a.host = hosts.front().host;
    a.port = hosts.front().port;
    a.further.assign(hosts.begin() + 1, hosts.end());

    while (prefix.ends_with('/')) prefix.remove_suffix(1);
    // Checked without its trailing slashes, so the length counted is that of the prefix used.
    if (const auto problem = prefixProblem(prefix)) {
        error = *problem;
        return std::nullopt;
    }
    a.prefix = prefix.empty() ? defaultPrefix(hostName) : std::string(prefix);
    return a;
}

// In the URL's order, the first host leading.
std::vector<BrokerEndpoint> endpoints(const BrokerAddress& address)
{
    std::vector<BrokerEndpoint> all{{address.host, address.port}};
    all.insert(all.end(), address.further.begin(), address.further.end());
    return all;
}

std::string brokerName(const BrokerEndpoint& endpoint)
{
    // A colon in the host means an IPv6 address, bracketed to keep the port apart: "::1" with port
    // 1883 becomes "[::1]:1883".
    const bool v6 = endpoint.host.find(':') != std::string::npos;
    return (v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

std::string brokerName(const BrokerAddress& address)
{
    std::string name;
    for (const BrokerEndpoint& e : endpoints(address)) name += (name.empty() ? "" : ",") + brokerName(e);
    return name;
}

} // namespace sub
