// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/recorder.h"

#include "recording/divename.h"
#include "recording/rawcapture.h"
#include "telemetry/formats.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace sub {
namespace {

namespace fs = std::filesystem;

// The writer knows the files by these numbers, which must match the order in which createNew()
// opens them; otherwise lines would go to the wrong file.
enum FileIndex : std::size_t { kRaw, kCsv, kLog };

// Writes the headings' worth into an unnamed file in `dir` (or, where the file system has
// no unnamed files, into a named one removed at once); the error number when it cannot.
int probeWrite(const fs::path& dir)
{
    // An unnamed file vanishes when its descriptor closes, so nothing is left even if the process
    // dies here.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    fs::path named;
    // These errors can mean that O_TMPFILE itself is not supported, so a named file is tried.
    // Another error, such as EACCES, is returned as it is.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // The process id keeps two consoles that probe the same directory at once from meeting on
        // one name.
        named = dir / (".subconsole-probe-" + std::to_string(::getpid()));
        fd = ::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) return errno;
    const std::string probe = std::string(kRawCaptureHeading) + "\n" + csvHeading();
    // Real bytes are written because a full disk may still let an empty file be created.
    const bool written = ::write(fd, probe.data(), probe.size()) == static_cast<ssize_t>(probe.size());
    // Taken before close() and unlink(), either of which may change errno.
    const int error = written ? 0 : errno ? errno : ENOSPC;
    ::close(fd);
    if (!named.empty()) ::unlink(named.c_str());
    return error;
}

// The three files, each created new; false with errno when one of them cannot be, and
// none of them is left then.
bool createNew(const Recorder::Files& files, std::vector<int>& fds)
{
    const std::array<const fs::path*, 3> paths{&files.raw, &files.csv, &files.log};
    for (const fs::path* path : paths) {
        // O_EXCL makes the test for the name and its creation one step: a name already in use
        // fails with EEXIST, and the other run's file is not touched.
        const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Kept aside because the clean-up below may change errno, and start() decides by it
            // whether to try another name.
            const int error = errno;
            // fds[i] belongs to paths[i], so just the files opened by this call are removed. The
            // path that failed is left alone: it may be another run's.
            for (std::size_t i = 0; i < fds.size(); ++i) {
                ::close(fds[i]);
                ::unlink(paths[i]->c_str());
            }
            // start() goes on looping while this is empty, and its next attempt must begin with no
            // stale descriptors.
            fds.clear();
            errno = error;
            return false;
        }
        fds.push_back(fd);
    }
    return true;
}

} // namespace

std::optional<std::string> Recorder::checkDirectory(const fs::path& dir)
{
    std::error_code ec;
    // Made absolute so that a relative path also has parents to climb. The climb stops at the
    // nearest directory entry that exists, or at the root: for /data/runs/new with only /data
    // present, /data is probed.
    fs::path existing = fs::absolute(dir, ec);
    while (!fs::exists(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
    // A plain file in the way ends the climb too, and no directory can be made beneath it.
    if (!fs::is_directory(existing, ec))
        return "cannot create the recording directory " + dir.string() + ": " + std::strerror(ENOTDIR);
    if (const int error = probeWrite(existing)) {
        // If the climb did not move, the directory itself refused the write; otherwise it is a
        // parent in which the directory would have to be made.
        const bool made = existing == fs::absolute(dir, ec);
        return (made ? "cannot write the recording in " : "cannot create the recording directory ") + dir.string() +
               ": " + std::strerror(error);
    }
    return std::nullopt;
}

std::unique_ptr<Recorder> Recorder::start(const fs::path& dir, WallTime runStart, std::string& error, Notify notify,
                                          FileWriter::Limits limits)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        error = "cannot create the recording directory " + dir.string() + ": " + (ec ? ec.message() : "not a directory");
        return nullptr;
    }
    // Named by the start time; a name another run holds (a second console started within
    // the same second, into the same folder) gets the next number.
    const std::string stamp = diveName(runStart);
    std::vector<int> fds;
    Files files;
    // A failed attempt leaves fds empty, which brings the loop round. The second try is named
    // stamp-2, and all three files take the new number together even if just one name was taken.
    for (int n = 1; fds.empty(); ++n) {
        const std::string base = n == 1 ? stamp : stamp + "-" + std::to_string(n);
        files = {dir / (base + ".raw"), dir / (base + ".csv"), dir / (base + "-log.txt")};
        // Only a taken name is worth another number; other errors end the start at once, and so
        // does the thousandth taken name.
        if (!createNew(files, fds) && (errno != EEXIST || n == 1000)) {
            error = "cannot write the recording in " + dir.string() + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    return std::unique_ptr<Recorder>(
        new Recorder(std::move(files), std::move(fds), limits, std::move(notify), runStart));
}

Recorder::Recorder(Files files, std::vector<int> fds, FileWriter::Limits limits, Notify notify, WallTime runStart)
    : files_(std::move(files)), notify_(std::move(notify)), writer_(std::move(fds), limits)
{
    // The headings are kept whatever comes: a file without its heading is no capture.
    writer_.post(kRaw, std::string(kRawCaptureHeading) + "\n" + std::string(kRawCaptureStartedComment) +
                           wallTimeText(runStart) + "\n", true);
    writer_.post(kCsv, csvHeading(), true);
}

Recorder::~Recorder() = default;

namespace {

std::string logLine(std::string_view text, const Stamp& at)
{
    // Line ends are taken out of the text so that one entry stays one line. Tabs in it do no harm,
    // as RecordedLogReader splits at the first two only.
    return std::to_string(at.sinceStart.count()) + "\t" + wallTimeText(at.wall) + "\t" + withoutLineEnds(text) + "\n";
}

} // namespace

void Recorder::tellNews()
{
    // Told from here, on the caller's thread, never from the writer's.
    const FileWriter::News news = writer_.news();
    // notify_ may be empty, and calling an empty std::function throws. Lost lines and a failure
    // can both be told in one call, the loss first.
    if (news.linesDropped && notify_)
        notify_({"recording lost lines: the disk did not keep up, the oldest unwritten lines were dropped",
                  "记录有缺失：磁盘写入太慢"});
    if (news.failure && notify_) {
        switch (news.failure->kind) {
        case FileWriter::Failure::Kind::DiskFull:
            notify_({"recording stopped: disk full", "记录已停止：磁盘已满"});
            break;
        case FileWriter::Failure::Kind::FilesDeleted:
            notify_({"recording stopped: its files were deleted", "记录已停止：记录文件已被删除"});
            break;
        case FileWriter::Failure::Kind::WriteFailed:
            notify_({std::string("recording stopped: ") + std::strerror(news.failure->error), "记录已停止：写入失败"});
            break;
        }
    }
}

void Recorder::onTick(const TickReport& report)
{
    // Bytes are kept even when no reading came of them; a tick without bytes adds no line to the
    // raw file.
    if (!report.bytes.empty()) writer_.post(kRaw, rawCaptureLine(report.stamp.sinceStart.count(), report.bytes));
    // A marker or a suspect value gets a row even in a tick without readings.
    if (!report.readings.empty() || report.marker || !report.suspects.empty())
        writer_.post(kCsv, csvRow(report.stamp, report.readings, report.marker, report.suspects));
    tellNews();
}

// Appended and replaced entries are written alike: the file only grows, and a fresh start of the
// log is known on reading back by its heading.
void Recorder::recordLog(std::string_view text, const Stamp& at)
{
    writer_.post(kLog, logLine(text, at));
    tellNews();
}

void Recorder::end(std::string_view why, const Stamp& at)
{
    if (ended_) return;
    ended_ = true;
    // RecordedLogReader skips this line by the same opening text, so the two must be changed
    // together.
    writer_.post(kLog, logLine("运行结束：" + std::string(why), at));
}

} // namespace sub
