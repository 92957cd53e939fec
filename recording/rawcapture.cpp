// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/rawcapture.h"

#include "serial/hextext.h"

#include <charconv>

namespace sub {
namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

std::string rawCaptureLine(std::int64_t ms, std::span<const std::uint8_t> bytes)
{
    return std::to_string(ms) + ' ' + hexText(bytes) + '\n';
}

std::optional<CapturedRead> parseRawCaptureLine(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return std::nullopt;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    CapturedRead read;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + space, read.ms);
    if (ec != std::errc{} || end != line.data() + space || read.ms < 0) return std::nullopt;
    const std::string_view hex = line.substr(space + 1);
    if (hex.size() % 2) return std::nullopt;
    read.bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        read.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return read;
}

} // namespace sub
