// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/recordedlog.h"

#include "recording/capturereader.h"
#include "recording/linereader.h"
#include "telemetry/selftestresults.h"

#include <charconv>
#include <string_view>

namespace sub {
namespace {

// What the recorder writes before the reason a run ended (recorder.cpp).
constexpr std::string_view kRunEnded = "运行结束：";
// The time and the time of day before an entry's text, with room to spare.
constexpr std::size_t kMostLinePrefix = 128;

} // namespace

std::filesystem::path companionLog(const std::filesystem::path& capture)
{
    std::filesystem::path log = capture;
    // Only the last extension is dropped: runs/dive-1.raw gives runs/dive-1-log.txt, and a.b.raw
    // gives a.b-log.txt.
    return log.replace_filename(capture.stem().string() + "-log.txt");
}

RecordedLogReader::RecordedLogReader(std::unique_ptr<LineReader> lines, std::string name)
    : lines_(std::move(lines)), name_(std::move(name))
{
}

// Defined here, where LineReader is a complete type: the header only declares it, and unique_ptr
// needs the whole type to delete it.
RecordedLogReader::~RecordedLogReader() = default;

std::unique_ptr<RecordedLogReader> RecordedLogReader::open(const std::filesystem::path& file)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
    // This text goes no further: the caller gets null alike for a missing file, a directory and a
    // file that will not open.
    std::string error;
    auto source = openCaptureFile(file.string(), error);
    if (!source) return nullptr;
    return std::unique_ptr<RecordedLogReader>(
        new RecordedLogReader(std::make_unique<LineReader>(std::move(source), kMostEntryBytes + kMostLinePrefix), file.string()));
}

// Ends the reading for good: with finished_ set, later calls of next() return nothing and error_
// stays as it is. It takes the number of the line read last, so it has to be called before lines_
// moves on.
std::optional<RecordedLogEntry> RecordedLogReader::damaged(const char* why)
{
    finished_ = true;
    error_ = name_ + " line " + std::to_string(lines_->number()) + ": " + why;
    return std::nullopt;
}

std::optional<RecordedLogEntry> RecordedLogReader::next()
{
    while (!finished_) {
        const LineReader::Outcome outcome = lines_->next();
        if (outcome == LineReader::Outcome::End) break;
        if (outcome == LineReader::Outcome::Failed) {
            finished_ = true;
            error_ = "cannot read " + name_ + ": " + lines_->error();
            break;
        }
        std::string_view line = lines_->line();
        // A line that was cut off does not stop at its line end, so a CR there belongs to the text
        // and stays.
        if (outcome == LineReader::Outcome::Line && line.ends_with('\r')) line.remove_suffix(1);
        // When there is no first tab, npos is carried into `second`, so the one test below covers
        // a line with no tab and a line with one.
        const std::size_t first = line.find('\t'), second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (second == std::string_view::npos) return damaged("not a log line (time, time of day and text, between tabs)");
        long long ms = 0;
        const auto [end, problem] = std::from_chars(line.data(), line.data() + first, ms);
        // The number must fill the whole column: "12x" stops short of the tab, an empty column or
        // one too big for long long sets `problem`, and "-5" parses but is below 0.
        if (problem != std::errc{} || end != line.data() + first || ms < 0)
            return damaged("the time is not a number of milliseconds");
        const std::chrono::milliseconds at(ms);
        // Equal times pass, since several entries can fall in the same millisecond.
        if (at < last_) return damaged("a time earlier than the line before");
        last_ = at;
        RecordedLogEntry entry{at, {}, false, 0, lines_->number()};
        if (outcome == LineReader::Outcome::TooLong) {
            if (!lines_->skipRestOfLine(entry.tooLong)) {
                finished_ = true;
                error_ = "cannot read " + name_ + ": " + lines_->error();
                break;
            }
            // With the second tab at index 24, the two columns and their tabs are 25 bytes, which
            // come off the line's length.
            entry.tooLong -= second + 1; // the entry's own bytes
            return entry;
        }
        // The line reader allows 128 bytes more than an entry may have, so a short prefix lets an
        // oversized entry arrive whole: 25 bytes of prefix and 1048626 of text fit its limit of
        // 1048704, yet the text is over 1048576.
        if (line.size() - second - 1 > kMostEntryBytes) {
            entry.tooLong = line.size() - second - 1;
            return entry;
        }
        entry.text = std::string(line.substr(second + 1));
        // Skipped rather than taken as the end: reading goes on with the next line, and this
        // line's time still counts for the order check.
        if (entry.text.starts_with(kRunEnded)) continue;
        // Only the self-test button starts the log afresh, always with its heading.
        entry.replaces = entry.text == kSelfTestHeading;
        return entry;
    }
    return std::nullopt;
}

} // namespace sub
