// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/divename.h"

#include "telemetry/formats.h"

#include <ctime>

namespace sub {

namespace {
constexpr const char* kPattern = "dive-%Y%m%d-%H%M%S";
}

std::string diveName(WallTime start)
{
    return localTimeText(start, kPattern);
}

std::optional<WallTime> diveStart(const std::filesystem::path& file)
{
    const std::string name = file.filename().string();
    std::tm local{};
    const char* end = ::strptime(name.c_str(), kPattern, &local);
    // Behind the time: nothing, the number of a second run in that second, or the file's kind.
    if (!end || (*end && *end != '-' && *end != '.')) return std::nullopt;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == -1) return std::nullopt;
    // A name past 2261 would wrap the clock's nanoseconds round to 1677.
    using namespace std::chrono;
    if (seconds >= duration_cast<std::chrono::seconds>(WallTime::duration::max()).count() ||
        seconds <= duration_cast<std::chrono::seconds>(WallTime::duration::min()).count())
        return std::nullopt;
    return system_clock::from_time_t(seconds);
}

} // namespace sub
