// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/recordedlog.h"

#include "telemetry/selftestresults.h"

#include <charconv>
#include <fstream>
#include <string_view>

namespace sub {
namespace {

// What the recorder writes before the reason a run ended (recorder.cpp).
constexpr std::string_view kRunEnded = "运行结束：";

} // namespace

// Only the last extension is replaced: dive-20261222-185227-2.raw leads to
// dive-20261222-185227-2-log.txt in the same folder.
std::filesystem::path companionLog(const std::filesystem::path& capture)
{
    std::filesystem::path log = capture;
    return log.replace_filename(capture.stem().string() + "-log.txt");
}

// Damage ends the reading but not the result: the entries before it are returned together with
// `error`, so a caller has to look at both.
std::optional<RecordedLog> readRecordedLog(const std::filesystem::path& file)
{
    std::error_code ec;
    // Checked before opening, since opening a FIFO could block.
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    RecordedLog log;
    std::size_t number = 0;
    const auto damaged = [&](const char* why) {
        log.error = file.string() + " line " + std::to_string(number) + ": " + why;
    };
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.ends_with('\r')) line.pop_back();
        // Without a first tab the second is not looked for, as npos + 1 would wrap to 0. Tabs
        // after the second belong to the text.
        const std::size_t first = line.find('\t'), second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) {
            damaged("not a log line (time, time of day and text, between tabs)");
            break;
        }
        long long ms = 0;
        const auto [end, problem] = std::from_chars(line.data(), line.data() + first, ms);
        // The digits must reach right up to the tab; an empty, overflowing or negative time is
        // damage as well.
        if (problem != std::errc{} || end != line.data() + first || ms < 0) {
            damaged("the time is not a number of milliseconds");
            break;
        }
        // Equal times are fine, as several entries may fall in the same millisecond.
        if (!log.entries.empty() && std::chrono::milliseconds(ms) < log.entries.back().at) {
            damaged("a time earlier than the line before");
            break;
        }
        std::string text = line.substr(second + 1);
        if (text.starts_with(kRunEnded)) continue;
        // Only the self-test button starts the log afresh, always with its heading.
        const bool replaces = text == kSelfTestHeading;
        log.entries.push_back({std::chrono::milliseconds(ms), std::move(text), replaces});
    }
    return log;
}

} // namespace sub
