// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/route.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace sub {
namespace {

// Decides what a parsed request head gets: a resource, the live WebSocket or a kind of refusal.
// The checks run in a fixed order, and the first that fails settles the answer: method, body,
// host, then the secret path segment if the policy has one. What remains of the path is matched
// against the live name and then the resource table. It keeps no state, so the answer depends only
// on the head and the policy.
bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Looks for one item in a comma-separated header value: "keep-alive, Upgrade" holds "upgrade",
// once the space is trimmed and case ignored.
bool hasToken(std::string_view list, std::string_view token)
{
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (equalIgnoringCase(item, token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// The host without its port.
std::string_view hostName(std::string_view host)
{
    // An IPv6 address has colons of its own, so the cut is at the bracket: "[::1]:8080" gives
    // "[::1]". With no closing bracket, npos + 1 wraps to 0 and the name is empty.
    if (host.starts_with('[')) return host.substr(0, host.find(']') + 1);
    return host.substr(0, host.find(':'));
}

// Judges the text alone and looks no name up. The digits-and-dots test keeps out a name such as
// "127.example.com", which the prefix alone would let through.
bool isLoopbackName(std::string_view host)
{
    const std::string_view name = hostName(host);
    return equalIgnoringCase(name, "localhost") || name == "[::1]" ||
           (name.starts_with("127.") && std::all_of(name.begin(), name.end(), [](char c) {
                return c == '.' || std::isdigit(static_cast<unsigned char>(c));
            }));
}

// Compares every byte whatever the first difference, so that the time a refusal takes tells
// nothing of how much of a guess was right.
bool sameSecret(std::string_view a, std::string_view b)
{
    // The loop indexes both by a's length, so the lengths must agree first.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

constexpr std::array<std::pair<std::string_view, Resource>, 5> kResources{{
    {"", Resource::Page},
    {"index.html", Resource::Page},
    {"page.css", Resource::Style},
    {"page.js", Resource::Script},
    {"icon.png", Resource::Icon},
}};

constexpr std::string_view kLive = "live";

Route answer(Route::Kind kind, Resource resource = Resource::Page, std::string location = {})
{
    return {kind, resource, std::move(location)};
}

} // namespace

bool isTokenText(std::string_view token)
{
    // These characters stand in a path unescaped, which matters because route() compares the token
    // without decoding. "." and ".." are excluded because clients resolve them away as path steps.
    return !token.empty() && token.size() <= 128 && std::all_of(token.begin(), token.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
           }) && token != "." && token != "..";
}

Route route(const RequestHead& head, const RoutePolicy& policy)
{
    const bool headOnly = head.method == "HEAD"; // what a GET would have, without its body
    if (head.method != "GET" && !headOnly) return answer(Route::Kind::WrongMethod);
    if (head.hasBody) return answer(Route::Kind::HasBody);
    if (policy.loopbackOnly && !isLoopbackName(head.host)) return answer(Route::Kind::WrongHost);

    std::string_view path(head.target);
    path = path.substr(0, path.find('?'));
    // Relies on RequestHead::parse having refused a target that does not begin with a slash, so
    // path is not empty here.
    path.remove_prefix(1); // the leading slash
    if (!policy.token.empty()) {
        const auto slash = path.find('/');
        // For "/abc/page.css" this compares "abc" and leaves "page.css"; a wrong token gets the
        // same answer as an unknown resource.
        if (!sameSecret(path.substr(0, slash), policy.token)) return answer(Route::Kind::NotFound);
        // Without the final slash, a relative link on the page would resolve beside the token
        // instead of beneath it.
        if (slash == std::string_view::npos) return answer(Route::Kind::Redirect, Resource::Page, "/" + policy.token + "/");
        path.remove_prefix(slash + 1);
    }
    if (path == kLive) {
        if (headOnly) return answer(Route::Kind::NeedsUpgrade);
        const bool upgrade = hasToken(head.upgrade, "websocket") && hasToken(head.connection, "upgrade");
        if (!upgrade) return answer(Route::Kind::NeedsUpgrade);
        // Another site's page may open a WebSocket to this one (browsers let it); only the
        // page's own may read the dive.
        if (!head.origin.empty() && !equalIgnoringCase(head.origin, "http://" + head.host))
            return answer(Route::Kind::WrongOrigin);
        return answer(Route::Kind::Live);
    }
    for (const auto& [name, resource] : kResources)
        if (path == name) return answer(Route::Kind::Serve, resource);
    return answer(Route::Kind::NotFound);
}

} // namespace sub
