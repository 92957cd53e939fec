// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/capturesummary.h"

#include "recording/capturereader.h"
#include "recording/rawcapture.h"

#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace sub {
namespace {

// The time of the last whole read line in the file's tail. Two of the longest lines are enough
// to hold one whole: the last line may be half written (a recording still running).
std::chrono::milliseconds lastReadTime(const std::filesystem::path& file, std::uintmax_t size)
{
    const std::uintmax_t tail = 2 * kMostCaptureLineLength + 2;
    const std::uintmax_t from = size > tail ? size - tail : 0;
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::string text(static_cast<std::size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));

    // Only whole lines: up to the last line end, and behind the first one when the tail cut a line.
    std::string_view whole(text);
    whole = whole.substr(0, whole.rfind('\n') == std::string_view::npos ? 0 : whole.rfind('\n'));
    if (from > 0) {
        const auto first = whole.find('\n');
        whole = first == std::string_view::npos ? std::string_view() : whole.substr(first + 1);
    }
    while (!whole.empty()) {
        const auto start = whole.rfind('\n');
        std::string_view line = start == std::string_view::npos ? whole : whole.substr(start + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const auto read = parseRawCaptureLine(line)) return std::chrono::milliseconds(read->ms);
        whole = start == std::string_view::npos ? std::string_view() : whole.substr(0, start);
    }
    return std::chrono::milliseconds(0);
}

} // namespace

std::optional<CaptureSummary> summarizeCapture(const std::filesystem::path& file)
{
    std::error_code error;
    // A FIFO or a device could keep the list waiting.
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    std::string why;
    const auto reader = CaptureReader::open(file.string(), why);
    if (!reader) return std::nullopt;
    CaptureSummary summary;
    summary.started = reader->started();
    summary.length = lastReadTime(file, size);
    return summary;
}

} // namespace sub
