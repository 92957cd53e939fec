// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "web/requesthead.h"

#include <string>
#include <string_view>

namespace sub {

// The page's own resources, built into the program: nothing else is ever served.
enum class Resource { Page, Style, Script, Icon };

// What the page's server does with a request: serve one of its resources, take the page's
// WebSocket, or refuse (each refusal its own status, so that a user's mistake can be told
// from an attack in a test or a browser's console).
struct Route {
    enum class Kind {
        Serve,        // 200, the resource
        Live,         // the WebSocket of live values
        Redirect,     // 301 to `location`: the token's folder without its slash
        NotFound,     // 404: no such resource, or not the token
        WrongMethod,  // 405: the page only reads (GET, and HEAD for its headers)
        WrongHost,    // 421: a loopback server asked for by another name (DNS rebinding)
        WrongOrigin,  // 403: a WebSocket opened by another site's page
        NeedsUpgrade, // 426: the WebSocket's address, asked for as a page
        HasBody,      // 400: a request that sends something
    };
    Kind kind = Kind::NotFound;
    Resource resource = Resource::Page;
    std::string location;
};

struct RoutePolicy {
    // Carried as the first folder of every address, when not empty: /TOKEN/, /TOKEN/live...
    std::string token;
    // Only names of this machine's loopback reach a server that listens on the loopback.
    bool loopbackOnly = true;
};

Route route(const RequestHead& head, const RoutePolicy& policy);

// The addresses a token may hold, so that it stays one folder of a URL anyone can type.
bool isTokenText(std::string_view token);

} // namespace sub
