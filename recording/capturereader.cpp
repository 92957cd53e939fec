// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/capturereader.h"

#include "recording/divename.h"
#include "recording/linereader.h"
#include "telemetry/formats.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace sub {
namespace {

// Turns a file into a checked stream of timed reads. Bytes go from FileSource to LineReader, which
// cuts them into lines, and on to CaptureReader, which classifies each line and hands out the
// reads. The heading has to be taken before the first read: open() does so at once, a reader built
// by its constructor does so in its first next(). Two members carry state between calls:
// lookahead_ stands for a line that lines_ already holds, and finished_, once set, makes next()
// return nothing without touching the source again.
class FileSource final : public CaptureSource {
public:
    FileSource(int fd, bool regular) : fd_(fd), regular_(regular) {}
    ~FileSource() override { ::close(fd_); }

    std::optional<std::size_t> read(std::span<char> into, std::string& error) override
    {
        for (;;) {
            const ssize_t n = ::read(fd_, into.data(), into.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno == EINTR) continue;
            // A regular file blocks again by now (openCaptureFile cleared the flag), so only for
            // the others does EAGAIN mean "nothing yet".
            if (errno != EAGAIN || regular_) {
                error = std::strerror(errno);
                return std::nullopt;
            }
            pollfd p{fd_, POLLIN, 0};
            // Ready or interrupted, the loop goes back to read(), and the next poll has the full
            // time again: the limit is on silence, not on the whole transfer.
            const int ready = ::poll(&p, 1, kPatienceMs);
            if (ready == 0) {
                error = "nothing came from it for " + std::to_string(kPatienceMs / 1000) + " s";
                return std::nullopt;
            }
            if (ready < 0 && errno != EINTR) {
                error = std::strerror(errno);
                return std::nullopt;
            }
        }
    }

private:
    int fd_;
    bool regular_;
};

} // namespace

std::unique_ptr<CaptureSource> openCaptureFile(const std::string& path, std::string& error)
{
    // Not blocking, so that opening a FIFO does not wait for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // `st` starts zeroed, so after a failed fstat S_ISDIR is false and errno gives the reason.
        // The text is built before close(), which may change errno.
        error = "cannot read " + path + ": " + (S_ISDIR(st.st_mode) ? "it is a directory" : std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    const bool regular = S_ISREG(st.st_mode);
    // The others keep O_NONBLOCK, because FileSource needs EAGAIN to get to its timed poll.
    if (regular) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<FileSource>(fd, regular);
}

CaptureReader::CaptureReader(std::unique_ptr<CaptureSource> source, std::string name)
    : lines_(std::make_unique<LineReader>(std::move(source), kMostCaptureLineLength)), name_(std::move(name))
{
}

// Defined here, where LineReader is complete: the header only declares it, and unique_ptr cannot
// delete an incomplete type.
CaptureReader::~CaptureReader() = default;

std::unique_ptr<CaptureReader> CaptureReader::open(const std::string& path, std::string& error)
{
    auto source = openCaptureFile(path, error);
    if (!source) return nullptr;
    auto reader = std::make_unique<CaptureReader>(std::move(source), path);
    if (!reader->headingOk()) {
        error = reader->error();
        return nullptr;
    }
    // A start given below the heading wins; if the name gives none either, startFrom_ stays
    // Nowhere.
    if (!reader->started_) {
        reader->started_ = diveStart(path);
        if (reader->started_) reader->startFrom_ = StartFrom::Name;
    }
    return reader;
}

void CaptureReader::fail(const std::string& what)
{
    finished_ = true;
    // number() is 0 until a line has been read, so an empty file is reported by name alone.
    error_ = name_ + (lines_->number() ? " line " + std::to_string(lines_->number()) : std::string()) + ": " + what;
}

CaptureReader::LineOutcome CaptureReader::nextLine()
{
    switch (lines_->next()) {
    case LineReader::Outcome::Line: return LineOutcome::Line;
    case LineReader::Outcome::End: return LineOutcome::End;
    case LineReader::Outcome::TooLong: return LineOutcome::TooLong;
    case LineReader::Outcome::Failed: break;
    }
    // Only a failed read is settled here; End and TooLong mean different things at the heading and
    // after it, so the callers judge them.
    finished_ = true;
    error_ = "cannot read " + name_ + ": " + lines_->error();
    return LineOutcome::Failed;
}

bool CaptureReader::headingOk()
{
    // Set before reading, so that next() never takes a later line for the heading.
    headingRead_ = true;
    const LineOutcome outcome = nextLine();
    if (outcome == LineOutcome::Failed) return false;
    std::string_view heading = lines_->line();
    if (!heading.empty() && heading.back() == '\r') heading.remove_suffix(1);
    if (outcome == LineOutcome::Line && heading == kRawCaptureHeading) {
        // The line after it may say when the run started; if not, it is the first of the rest.
        lookahead_ = nextLine();
        // A start line stays in lookahead_ too, and next() skips it as a comment. No nextLine()
        // may come in between, as it would overwrite the text lookahead_ stands for.
        if (lookahead_ == LineOutcome::Line && lines_->line().starts_with(kRawCaptureStartedComment)) {
            std::string_view started = std::string_view(lines_->line()).substr(kRawCaptureStartedComment.size());
            if (!started.empty() && started.back() == '\r') started.remove_suffix(1);
            started_ = parseWallTimeText(started);
            // A start no clock can mean (a damaged line, a year past 2261 that would wrap to
            // 1816) is no reason to count from any other.
            if (!started_) {
                fail("its start \"" + std::string(started) +
                     "\" is no time (YYYY-MM-DDTHH:MM:SS.mmm+HH:MM, from 1678 to 2261)");
                return false;
            }
            startFrom_ = StartFrom::Heading;
        }
        // End is fine here: a heading with nothing below it is a capture without reads.
        return lookahead_ != LineOutcome::Failed;
    }
    // A heading ending in "2" is reported as format "2", not "1"; a first line that is too long
    // gets the last message.
    if (outcome == LineOutcome::End) fail("it is empty, not a raw capture");
    else if (outcome == LineOutcome::Line && heading.starts_with(kRawCaptureHeadingStem))
        fail("a raw capture of format \"" + std::string(heading.substr(kRawCaptureHeadingStem.size())) +
             "\", not of format \"" + std::string(kRawCaptureHeading.substr(kRawCaptureHeadingStem.size())) +
             "\" that this program reads");
    else
        fail("not a raw capture: its first line is not \"" + std::string(kRawCaptureHeading) + "\"");
    return false;
}

std::optional<CapturedRead> CaptureReader::next()
{
    if (finished_ || (!headingRead_ && !headingOk())) return std::nullopt;
    for (;;) {
        switch (lookahead_ ? *std::exchange(lookahead_, std::nullopt) : nextLine()) {
        case LineOutcome::Failed: return std::nullopt;
        // No error is set, so failed() stays false and tells the end from damage.
        case LineOutcome::End: finished_ = true; return std::nullopt;
        case LineOutcome::TooLong:
            fail("longer than " + std::to_string(kMostCaptureLineLength) + " characters");
            return std::nullopt;
        case LineOutcome::Line: break;
        }
        CaptureLine line = classifyCaptureLine(lines_->line());
        if (line.kind == CaptureLine::Kind::Comment) continue;
        // Equal times pass: after 200, another 200 is delivered but 199 is damage. lastMs_ starts
        // at -1, so a first read at 0 passes.
        if (line.kind == CaptureLine::Kind::Read && line.read.ms < lastMs_)
            line = {CaptureLine::Kind::Damaged, {}, "a time earlier than the line before"};
        if (line.kind == CaptureLine::Kind::Damaged) {
            fail(line.damage);
            return std::nullopt;
        }
        lastMs_ = line.read.ms;
        return std::move(line.read);
    }
}

} // namespace sub
