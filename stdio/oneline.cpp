// SPDX-License-Identifier: GPL-3.0-or-later
#include "stdio/oneline.h"

#include <cstdio>

namespace sub {

// Walks the text byte by byte, copying printable bytes and replacing control characters with
// escapes. Empty text gives an empty line, and other multi-byte UTF-8 sequences pass through
// unchanged.
std::string oneLine(std::string_view text)
{
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        char escaped[8];
        if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else if (c == '\t') line += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            line += escaped;
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F in UTF-8
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(text[++i]));
            line += escaped;
        } else {
            line += static_cast<char>(c);
        }
    }
    return line;
}

} // namespace sub
