// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/liveview.h"

#include "session/session.h"
#include "telemetry/formats.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace sub {

// What the page greys or says, beside the values and their times: when it changes, the page
// hears of it at once rather than at its next update.
struct LiveView::Shown {
    explicit Shown(const LiveState& s)
        : ticked(s.ticked), linkDown(s.linkDown), lineAway(s.lineAway), lineEnded(s.lineEnded),
          replay(s.replay), replayEnded(s.replayEnded), ended(s.ended.has_value())
    {
        for (const Field f : allFields()) {
            stale[f] = s.fields[f].stale;
            shown[f] = s.fields[f].value.has_value();
        }
    }
    friend bool operator==(const Shown&, const Shown&) = default;

    PerField<bool> stale, shown;
    bool ticked, linkDown, lineAway, lineEnded, replay, replayEnded, ended;
};


void LiveView::onTick(const TickReport& report)
{
    const Shown before(state_);
    const RunMillis at = report.stamp.sinceStart;
    state_.ticked = true;
    state_.now = report.stamp;
    std::array<LivePoint, kFieldCount> points;
    std::size_t count = 0;
    for (const Reading& r : report.readings) {
        state_.fields[r.field] = {r.value, at, false, false};
        points[count++] = {r.field, at, r.value, false};
        if (r.field == Field::CurrentDepth) {
            speed_.add(at, r.value);
            state_.deepest = std::max(state_.deepest.value_or(r.value), r.value);
        }
    }
    if (count) state_.lastRecord = at;
    for (const Field f : allFields()) state_.fields[f].stale = session_.stale(f, report.now);
    // An old depth has no speed.
    state_.metresPerMinute = state_.fields[Field::CurrentDepth].stale ? std::nullopt : speed_.metresPerMinute();
    state_.linkDown = session_.linkDown(report.now);
    state_.lineAway = session_.lineAway();
    post(std::span(points.data(), count), before);
}

void LiveView::onLogAppended(std::string_view text, const Stamp& at)
{
    std::string line = logEntryLine(text);
    if (!line.empty()) feed_.postLog({at, std::move(line)});
}

std::optional<std::string> LiveView::begin(const RunInfo& run)
{
    const Shown before(state_);
    state_.replay = run.mode == RunInfo::Mode::Replay;
    if (state_.replay) state_.replayName = std::filesystem::path(run.source).filename().string();
    post({}, before);
    return std::nullopt;
}

void LiveView::replayEnded()
{
    const Shown before(state_);
    state_.replayEnded = true;
    post({}, before);
}

void LiveView::lineEnded()
{
    const Shown before(state_);
    state_.lineEnded = true;
    post({}, before);
}

void LiveView::ended(std::string_view why, const Stamp&)
{
    const Shown before(state_);
    state_.ended = std::string(why);
    post({}, before);
}

void LiveView::post(std::span<const LivePoint> points, const Shown& before)
{
    feed_.post(state_, points, Shown(state_) != before);
}

} // namespace sub
