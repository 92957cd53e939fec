// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/formats.h"

#include "telemetry/fieldtable.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace sub {
namespace {

// Builds the text forms of times, readings and log entries, and reads the wall-time form back. The
// time functions share localTime and format down to the second, and wallTimeText and clockText add
// the milliseconds, which strftime has no pattern for. csvHeading and csvRow must list the same
// columns in the same order, as nothing here compares them. No state is kept between calls.
std::tm localTime(WallTime t)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

std::string format(const std::tm& t, const char* pattern)
{
    char text[64];
    // strftime returns 0 when the text and its terminator do not fit, so too long a result comes
    // out empty.
    return std::string(text, std::strftime(text, sizeof text, pattern, &t));
}

// The milliseconds of the second, never negative (before 1970 too).
int millisecondOf(WallTime t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    return static_cast<int>(ms < 0 ? ms + 1000 : ms);
}

std::string millis(WallTime t)
{
    char text[8];
    std::snprintf(text, sizeof text, ".%03d", millisecondOf(t));
    return text;
}

// Reads `count` digits at `at` of `text` into `out`.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out)
{
    if (at + count > text.size()) return false;
    const char* first = text.data() + at;
    // from_chars alone would take "-5" or stop early in "1:", so every character is checked first.
    for (std::size_t i = 0; i < count; ++i)
        if (first[i] < '0' || first[i] > '9') return false;
    return std::from_chars(first, first + count, out).ec == std::errc{};
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (Howard Hinnant's).
std::int64_t daysFromCivil(int y, int m, int d)
{
    // January and February count as the end of the year before, which puts the leap day last in
    // its year.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = static_cast<int>(y - era * 400);
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 gives year 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 -
    // 719468 = 0.
    return era * 146097 + doe - 719468;
}

int daysInMonth(int year, int month)
{
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

} // namespace

std::string localTimeText(WallTime t, const char* pattern)
{
    return format(localTime(t), pattern);
}

std::string wallTimeText(WallTime t)
{
    const std::tm local = localTime(t);
    std::string offset = format(local, "%z"); // +0100
    // Turns "+0100" into "+01:00", the form parseWallTimeText insists on.
    if (offset.size() == 5) offset.insert(3, ":");
    return format(local, "%Y-%m-%dT%H:%M:%S") + millis(t) + offset;
}

std::optional<WallTime> parseWallTimeText(std::string_view text)
{
    // 2026-12-22T18:52:27.123+01:00
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0, offsetHours = 0, offsetMinutes = 0;
    // The length comes first, so that the fixed positions after it exist.
    if (text.size() != 29 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.' || (text[23] != '+' && text[23] != '-') || text[26] != ':')
        return std::nullopt;
    if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
        !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second) ||
        !digits(text, 20, 3, ms) || !digits(text, 24, 2, offsetHours) || !digits(text, 27, 2, offsetMinutes))
        return std::nullopt;
    // The month is checked before daysInMonth, which indexes its table with it. Second 60 is let
    // through and counts as the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 60 || offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    // The sign covers hours and minutes together: "-03:30" is -210, and subtracting it below moves
    // the time later.
    const int offset = (text[23] == '-' ? -1 : 1) * (offsetHours * 60 + offsetMinutes);
    using namespace std::chrono;
    const auto local = days(daysFromCivil(year, month, day)) + hours(hour) + minutes(minute) + seconds(second) +
                       milliseconds(ms);
    // The clock counts nanoseconds in 64 bits, from 1677 to 2262: a time beyond would wrap.
    const milliseconds utc = duration_cast<milliseconds>(local - minutes(offset));
    // Compared in milliseconds, before the cast to the clock's finer unit could overflow.
    if (utc < duration_cast<milliseconds>(WallTime::duration::min()) + milliseconds(1) ||
        utc > duration_cast<milliseconds>(WallTime::duration::max()) - milliseconds(1))
        return std::nullopt;
    return WallTime(duration_cast<WallTime::duration>(utc));
}

std::string clockText(WallTime t)
{
    return format(localTime(t), "%H:%M:%S") + millis(t);
}

std::string csvHeading()
{
    std::string heading = "time_ms,wall_time";
    for (const FieldRow& row : kFieldTable) (heading += ",") += row.key;
    return heading + ",marker,suspect\n";
}

std::string csvRow(const Stamp& at, std::span<const Reading> readings, int marker, std::span<const SuspectReading> suspects)
{
    PerField<std::string> cells;
    // Readings may come in any order; a field given twice keeps its last value.
    for (const Reading& r : readings) cells[r.field] = plainNumber(r.value);
    std::string row = std::to_string(at.sinceStart.count()) + "," + wallTimeText(at.wall);
    for (const Field f : allFields()) (row += ",") += cells[f];
    // Mark 0 means none: the cell stays empty but its commas remain, so the columns do not shift.
    row += "," + (marker ? std::to_string(marker) : std::string()) + ",";
    const char* space = "";
    // Going by field outside and by arrival inside gives the promised order without sorting the
    // suspects.
    for (const Field f : allFields())
        for (const SuspectReading& s : suspects) {
            if (s.reading.field != f) continue;
            ((((row += space) += rowOf(f).key) += "=") += plainNumber(s.reading.value));
            space = " ";
        }
    return row + "\n";
}

std::string readingsJson(const Stamp& at, std::span<const Reading> readings, std::string_view extra,
                         std::span<const SuspectReading> suspects)
{
    // The wall time is digits and punctuation, and the keys are fixed: nothing to escape.
    std::string json = "{\"time_ms\":" + std::to_string(at.sinceStart.count()) + ",\"wall_time\":\"" +
                       wallTimeText(at.wall) + "\"";
    // `extra` goes in unescaped, so it must be valid members with no comma at either end.
    if (!extra.empty()) (json += ",") += extra;
    // Written as they come, so a field given twice would repeat its key.
    for (const Reading& r : readings) (((json += ",\"") += rowOf(r.field).key) += "\":") += plainNumber(r.value);
    if (suspects.empty()) return json + "}";
    json += ",\"suspect\":{";
    bool firstField = true;
    for (const Field f : allFields()) {
        // `opened` tells whether this field's array has begun, `firstField` whether a comma must
        // precede its key: readings 1.5 and 2 of one field become [1.5,2].
        bool opened = false;
        for (const SuspectReading& s : suspects) {
            if (s.reading.field != f) continue;
            if (!opened) (((json += firstField ? "\"" : ",\"") += rowOf(f).key) += "\":[");
            else json += ",";
            json += plainNumber(s.reading.value);
            opened = true;
            firstField = false;
        }
        if (opened) json += "]";
    }
    return json + "}}";
}

std::string withoutLineEnds(std::string_view text)
{
    std::string line(text);
    // Each character is replaced singly, so "\r\n" leaves two spaces.
    std::ranges::replace_if(line, [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return line;
}

std::string logEntryLine(std::string_view text)
{
    const std::string line = withoutLineEnds(text);
    const auto first = line.find_first_not_of(' '), last = line.find_last_not_of(' ');
    // Covers the empty text too, before `first` is used as a position.
    if (first == std::string::npos) return {};
    return line.substr(first, last - first + 1);
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they
            // would be escaped as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

} // namespace sub
