// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/liveview.h"

#include "session/session.h"
#include "telemetry/formats.h"

#include <filesystem>

namespace sub {

// What the page greys or says, beside the values and their times: when it changes, the page
// hears of it at once rather than at its next update.
struct LiveView::Shown {
    // Values are reduced to whether they exist, so a depth going from 12.30 to 12.40 leaves two
    // snapshots equal, while a field's first value makes them differ.
    explicit Shown(const LiveState& s)
        : ticked(s.ticked), linkDown(s.linkDown), lineAway(s.lineAway), lineEnded(s.lineEnded),
          replay(s.replay), replayEnded(s.replayEnded), ended(s.ended.has_value())
    {
        for (const Field f : allFields()) {
            stale[f] = s.fields[f].stale;
            shown[f] = s.fields[f].value.has_value();
            suspect[f] = s.fields[f].suspect.has_value();
        }
    }
    friend bool operator==(const Shown&, const Shown&) = default;

    PerField<bool> stale, shown, suspect;
    bool ticked, linkDown, lineAway, lineEnded, replay, replayEnded, ended;
};

// Takes in the damaged readings, then the accepted ones, then works out what depends on the time,
// and hands the result to the feed last.
void LiveView::onTick(const TickReport& report)
{
    // Taken before state_ is touched, since post() finds a change by comparing this with the state
    // as it then stands.
    const Shown before(state_);
    const RunMillis at = report.stamp.sinceStart;
    state_.ticked = true;
    state_.now = report.stamp;
    points_.clear();
    for (const SuspectReading& d : report.damaged) {
        // Timed from this tick, not from when the reading came, so a late verdict does not shorten
        // the cue.
        damaged_[d.reading.field] = {report.now, d.reading.value};
        // Judged damaged when a later reading did not confirm it: marked when it came.
        const auto came = at - std::chrono::duration_cast<RunMillis>(report.now - d.at);
        // A reading 250 ms old at a tick at 10000 ms is placed at 9750 ms, so points_ need not be
        // in time order.
        points_.push_back({d.reading.field, came, d.reading.value, true});
    }
    for (const Reading& r : report.readings) {
        state_.fields[r.field].value = r.value;
        state_.fields[r.field].at = at;
        points_.push_back({r.field, at, r.value, false});
        if (r.field == Field::CurrentDepth) speed_.add(at, r.value);
        deepest_.add(r);
    }
    state_.deepest = deepest_.value();
    if (!report.readings.empty()) state_.lastRecord = at;
    // Fields without a reading are visited too, as staleness and the cue change with time alone.
    for (const Field f : allFields()) {
        state_.fields[f].stale = session_.stale(f, report.now);
        const auto& damage = damaged_[f];
        // The bound is strict: damage reported at 12 s still shows at 16.9 s and is gone at 17 s.
        const bool cued = damage && report.now - damage->first < kSuspectCue;
        state_.fields[f].suspect = cued ? std::optional(damage->second) : std::nullopt;
    }
    // An old depth has no speed.
    state_.metresPerMinute = state_.fields[Field::CurrentDepth].stale ? std::nullopt : speed_.metresPerMinute();
    state_.linkDown = session_.linkDown(report.now);
    state_.lineAway = session_.lineAway();
    post(points_, before);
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
    // Shown holds only that a reason exists, so replacing one reason with another does not count
    // as a change.
    state_.ended = std::string(why);
    post({}, before);
}

void LiveView::post(std::span<const LivePoint> points, const Shown& before)
{
    feed_.post(state_, points, Shown(state_) != before);
}

} // namespace sub
