// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/recorder.h"

#include "recording/rawcapture.h"
#include "telemetry/fieldtable.h"
#include "telemetry/numberforms.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace sub {
namespace {

// Checked at each tick, 100 ms apart: a kill loses at most the last half second.
constexpr auto kFlushInterval = std::chrono::milliseconds(400);

std::string csvHeading()
{
    std::string heading = "time_ms,wall_time";
    for (const FieldRow& row : kFieldTable) (heading += ",") += row.csvColumn;
    return heading + "\n";
}

std::tm localTime(std::chrono::system_clock::time_point t)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

std::string format(const std::tm& t, const char* pattern)
{
    char text[64];
    return std::string(text, std::strftime(text, sizeof text, pattern, &t));
}

} // namespace

std::unique_ptr<Recorder> Recorder::start(const std::filesystem::path& dir, std::string& error, Stopped onStopped,
                                          Clock steady, WallClock wall)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        error = "cannot create the recording directory " + dir.string() + ": " + (ec ? ec.message() : "not a directory");
        return nullptr;
    }
    // Named by the start time; a second start within the same second gets a number.
    const std::string stamp = format(localTime(wall()), "dive-%Y%m%d-%H%M%S");
    std::string base = stamp;
    for (int n = 2; std::filesystem::exists(dir / (base + ".raw")); ++n) base = stamp + "-" + std::to_string(n);
    Files files{dir / (base + ".raw"), dir / (base + ".csv"), dir / (base + "-log.txt")};

    std::unique_ptr<Recorder> recorder(new Recorder(std::move(files), std::move(onStopped), std::move(steady), std::move(wall)));
    if (!recorder->open()) {
        error = "cannot write the recording in " + dir.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    return recorder;
}

Recorder::Recorder(Files files, Stopped onStopped, Clock steady, WallClock wall)
    : files_(std::move(files)), onStopped_(std::move(onStopped)), steady_(std::move(steady)), wall_(std::move(wall)),
      started_(steady_()), lastFlush_(started_)
{
}

bool Recorder::open()
{
    raw_ = std::fopen(files_.raw.c_str(), "w");
    csv_ = std::fopen(files_.csv.c_str(), "w");
    log_ = std::fopen(files_.log.c_str(), "w");
    if (!raw_ || !csv_ || !log_) return false;
    std::fprintf(raw_, "%s\n", kRawCaptureHeading.data());
    std::fputs(csvHeading().c_str(), csv_);
    // A directory we cannot really write to shows here, not an hour into the dive.
    for (std::FILE* f : {raw_, csv_, log_})
        if (std::fflush(f) != 0) return false;
    return true;
}

Recorder::~Recorder()
{
    if (!stopped_) flushAll(steady_());
    for (std::FILE* f : {raw_, csv_, log_})
        if (f) std::fclose(f);
}

std::string_view Recorder::stoppedNote(const std::string& reason)
{
    return reason == kDiskFull ? "记录已停止：磁盘已满" : "记录已停止：写入失败";
}

std::int64_t Recorder::msSinceStart(TimePoint now) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count();
}

std::string wallTimeText(std::chrono::system_clock::time_point now)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = localTime(now);
    std::string offset = format(local, "%z"); // +0100
    if (offset.size() == 5) offset.insert(3, ":");
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(ms));
    return format(local, "%Y-%m-%dT%H:%M:%S") + millis + offset;
}

std::string Recorder::wallTime() const
{
    return wallTimeText(wall_());
}

void Recorder::write(std::FILE* file, std::string_view text)
{
    if (stopped_) return;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) stop(errno);
}

void Recorder::onTick(const TickReport& report)
{
    if (stopped_) return;
    const std::int64_t ms = msSinceStart(report.now);
    if (!report.bytes.empty()) write(raw_, rawCaptureLine(ms, report.bytes));
    if (!report.readings.empty()) {
        PerField<std::string> cells;
        for (const Reading& r : report.readings) cells[r.field] = plainNumber(r.value);
        std::string row = std::to_string(ms) + "," + wallTime();
        for (const Field f : allFields()) row += "," + cells[f];
        write(csv_, row + "\n");
    }
    flushIfDue(report.now);
}

void Recorder::recordLog(std::string_view text)
{
    if (stopped_) return;
    const TimePoint now = steady_();
    std::string line = std::to_string(msSinceStart(now)) + "\t" + wallTime() + "\t";
    for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    write(log_, line + "\n");
    flushIfDue(now);
}

void Recorder::flushIfDue(TimePoint now)
{
    if (stopped_ || now - lastFlush_ < kFlushInterval) return;
    flushAll(now);
}

void Recorder::flushAll(TimePoint now)
{
    lastFlush_ = now;
    for (std::FILE* f : {raw_, csv_, log_}) {
        if (!stopped_ && f && std::fflush(f) != 0) stop(errno);
    }
}

void Recorder::stop(int error)
{
    if (stopped_) return;
    stopped_ = true;
    if (onStopped_) onStopped_(error == ENOSPC ? kDiskFull : std::strerror(error));
}

} // namespace sub
