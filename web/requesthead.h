// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sub {

// The head of an HTTP/1.x request (its request line and header lines), as far as the page's
// server reads one: it serves a few resources of its own and a WebSocket, and nothing that
// needs a body. Strict, and small: anything it does not expect is refused rather than guessed
// at, and a head longer than kMostBytes is never taken in.
struct RequestHead {
    static constexpr std::size_t kMostBytes = 8192;
    static constexpr std::size_t kMostLines = 64;

    enum class Outcome {
        Complete,   // the head ends within the bytes
        Incomplete, // not yet: more bytes may complete it
        TooLarge,   // longer than kMostBytes, or more than kMostLines header lines
        Malformed,  // not an HTTP/1.x request head
    };

    std::string method;
    std::string target; // as sent: a path, and maybe a query
    std::string host;
    std::string origin;
    std::string upgrade;
    std::string connection;
    bool hasBody = false; // a Content-Length other than 0, or a Transfer-Encoding

    // The head at the start of `bytes` (which may hold more, or less).
    static Outcome parse(std::string_view bytes, RequestHead& head);
};

} // namespace sub
