// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/responses.h"

namespace sub {
namespace {

// Builds complete HTTP answers as single strings, for resources, plain status codes and refused
// routes alike. They all pass through one function that puts the status line first, then these
// shared headers, the headers that depend on the answer, a blank line and the body. Nothing is
// kept between calls. Each header line here ends in its own CRLF, because the next header is
// appended directly after this text.
constexpr std::string_view kCommonHeaders =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Cache-Control: no-store\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "X-Frame-Options: DENY\r\n"
    "Cross-Origin-Resource-Policy: same-origin\r\n"
    "Connection: close\r\n";

std::string_view reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 421: return "Misdirected Request";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    }
    // Reached by a code missing from the table, so a new status needs a case above to get its own
    // phrase.
    return "Error";
}

std::string response(int status, std::string_view contentType, std::string_view body, std::string_view extra = {})
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonOf(status)) + "\r\n";
    out += kCommonHeaders;
    out += "Content-Type: " + std::string(contentType) + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // Must be empty or whole header lines, each with its CRLF: the blank line that ends the head
    // follows at once.
    out += extra;
    out += "\r\n";
    out += body;
    return out;
}

} // namespace

std::string okResponse(std::string_view contentType, std::string_view body) { return response(200, contentType, body); }

std::string statusResponse(int status)
{
    // The body repeats the status line's words: 404 gives "404 Not Found" and a newline, sent with
    // a Content-Length of 14.
    return response(status, "text/plain; charset=utf-8", std::to_string(status) + " " + std::string(reasonOf(status)) + "\n");
}

std::string refusalResponse(Route::Kind kind, std::string_view location)
{
    switch (kind) {
    case Route::Kind::Serve:
    case Route::Kind::Live: return statusResponse(400); // not refusals: never asked for
    case Route::Kind::Redirect:
        // A redirect needs the caller to pass location, as the default would leave the header's
        // value empty.
        return response(301, "text/plain; charset=utf-8", "301 Moved Permanently\n",
                        "Location: " + std::string(location) + "\r\n");
    case Route::Kind::NotFound: return statusResponse(404);
    case Route::Kind::WrongMethod:
        return response(405, "text/plain; charset=utf-8", "405 Method Not Allowed\n", "Allow: GET, HEAD\r\n");
    case Route::Kind::WrongHost: return statusResponse(421);
    case Route::Kind::WrongOrigin: return statusResponse(403);
    case Route::Kind::NeedsUpgrade:
        return response(426, "text/plain; charset=utf-8", "426 Upgrade Required\n", "Upgrade: websocket\r\n");
    case Route::Kind::HasBody: return statusResponse(400);
    }
    // Outside the switch, so that a new Route::Kind without a case can still draw a compiler
    // warning.
    return statusResponse(400);
}

std::string_view contentTypeOf(Resource resource)
{
    switch (resource) {
    case Resource::Page: return "text/html; charset=utf-8";
    case Resource::Style: return "text/css; charset=utf-8";
    case Resource::Script: return "text/javascript; charset=utf-8";
    case Resource::Icon: return "image/png";
    }
    return "application/octet-stream";
}

} // namespace sub
