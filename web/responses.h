// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "web/route.h"

#include <string>
#include <string_view>

namespace sub {

// What the page's server answers, whole: the status line, the headers every answer carries
// (a content security policy that lets the page load only its own script, style and picture
// and talk only to its own server; no sniffing; nothing kept in a cache; no framing, no
// referrer), and the body. Every answer closes its connection.
std::string okResponse(std::string_view contentType, std::string_view body);
// The answer to a request refused as `kind` (or to a head that is too large or malformed, as
// 431 or 400), with a line of text that says why.
std::string refusalResponse(Route::Kind kind, std::string_view location = {});
std::string statusResponse(int status);

// The content type each resource is served as.
std::string_view contentTypeOf(Resource resource);

} // namespace sub
