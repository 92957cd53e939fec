// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/requesthead.h"

#include <algorithm>
#include <cctype>

namespace sub {
namespace {

constexpr std::size_t kMostMethodBytes = 16;

bool isTokenChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Printable, as a request target must be: no spaces, no controls, nothing beyond ASCII.
bool isTargetChar(char c) { return c > 0x20 && c < 0x7f; }

bool isValueChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return c == '\t' || (u >= 0x20 && u != 0x7f);
}

std::string lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether what has come so far can still begin a request: a method, then a space. Bytes of
// another protocol (a TLS hello, a line of noise) are refused at once, not waited out.
bool couldBeRequest(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == ' ') return i > 0;
        if (i >= kMostMethodBytes || !std::isupper(static_cast<unsigned char>(bytes[i]))) return false;
    }
    return true;
}

bool parseRequestLine(std::string_view line, RequestHead& head)
{
    const auto first = line.find(' ');
    if (first == std::string_view::npos || first == 0 || first > kMostMethodBytes) return false;
    const auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view method = line.substr(0, first), target = line.substr(first + 1, second - first - 1),
                           version = line.substr(second + 1);
    if (!std::all_of(method.begin(), method.end(), [](unsigned char c) { return std::isupper(c); })) return false;
    if (target.empty() || target.front() != '/' || !std::all_of(target.begin(), target.end(), isTargetChar)) return false;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
    head.method = method;
    head.target = target;
    return true;
}

bool parseHeaderLine(std::string_view line, RequestHead& head, bool& hostSeen)
{
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view name = line.substr(0, colon);
    // A name with space before its colon, or a line folded onto the one before, is a known way
    // to smuggle a header past one reader to another: neither is taken.
    if (!std::all_of(name.begin(), name.end(), isTokenChar)) return false;
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (!std::all_of(value.begin(), value.end(), isValueChar)) return false;
    const std::string key = lower(name);
    if (key == "host") {
        if (hostSeen) return false;
        hostSeen = true;
        head.host = value;
    } else if (key == "origin") {
        head.origin = value;
    } else if (key == "upgrade") {
        head.upgrade = value;
    } else if (key == "connection") {
        head.connection = value;
    } else if (key == "content-length") {
        head.hasBody = head.hasBody || value != "0";
    } else if (key == "transfer-encoding") {
        head.hasBody = true;
    }
    return true;
}

} // namespace

RequestHead::Outcome RequestHead::parse(std::string_view bytes, RequestHead& head)
{
    const std::string_view window = bytes.substr(0, kMostBytes);
    const auto end = window.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (!couldBeRequest(window)) return Outcome::Malformed;
        return window.size() >= kMostBytes ? Outcome::TooLarge : Outcome::Incomplete;
    }
    head = {};
    std::string_view rest = window.substr(0, end + 2);
    bool hostSeen = false;
    for (std::size_t n = 0; !rest.empty(); ++n) {
        const auto eol = rest.find("\r\n");
        const std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(eol + 2);
        // A bare line feed or carriage return inside a line is refused, as is a line that
        // begins with white space (a fold).
        if (line.find_first_of("\r\n") != std::string_view::npos) return Outcome::Malformed;
        if (n == 0) {
            if (!parseRequestLine(line, head)) return Outcome::Malformed;
            continue;
        }
        if (n > kMostLines) return Outcome::TooLarge;
        if (!parseHeaderLine(line, head, hostSeen)) return Outcome::Malformed;
    }
    // HTTP/1.1 asks for a Host; the server needs it to tell its own pages from others'.
    if (!hostSeen) return Outcome::Malformed;
    return Outcome::Complete;
}

} // namespace sub
