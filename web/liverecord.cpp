// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/liverecord.h"

#include "telemetry/fieldtable.h"
#include "telemetry/formats.h"
#include "telemetry/freshness.h"

#include <cstdio>

namespace sub {
namespace {

// JSON text, written as it goes.
class Json {
public:
    Json() { text_.reserve(2048); }
    std::string& text() { return text_; }

    Json& key(std::string_view name)
    {
        comma();
        quoted(name);
        text_ += ':';
        // The value after the colon must take no comma.
        fresh_ = true;
        return *this;
    }
    Json& string(std::string_view s)
    {
        comma();
        quoted(s);
        return *this;
    }
    Json& number(long long n)
    {
        comma();
        text_ += std::to_string(n);
        return *this;
    }
    Json& number(double d, const char* format)
    {
        comma();
        char written[32];
        std::snprintf(written, sizeof written, format, d);
        text_ += written;
        return *this;
    }
    Json& boolean(bool b)
    {
        comma();
        text_ += b ? "true" : "false";
        return *this;
    }
    Json& null()
    {
        comma();
        text_ += "null";
        return *this;
    }
    // An absent value is written as null, so its key is never left without a value.
    template <typename T>
    Json& optionalNumber(const std::optional<T>& n)
    {
        return n ? number(static_cast<long long>(*n)) : null();
    }
    // The bracket is a value where it stands and may need a comma before it; the first thing
    // inside it needs none.
    Json& open(char bracket)
    {
        comma();
        text_ += bracket;
        fresh_ = true;
        return *this;
    }
    Json& close(char bracket)
    {
        text_ += bracket;
        // What was closed counts as a value, even when empty, so whatever follows in the enclosing
        // array or object takes a comma.
        fresh_ = false;
        return *this;
    }

private:
    void comma()
    {
        if (!fresh_) text_ += ',';
        fresh_ = false;
    }
    void quoted(std::string_view s) { text_ += jsonString(s); }

    std::string text_;
    bool fresh_ = true; // nothing written yet where a comma would go
};

long long ms(RunMillis t) { return t.count(); }

void writeState(Json& j, const LiveState& s)
{
    j.key("t").number(ms(s.now.sinceStart));
    // Before the first tick there is no time to show, and the clock goes out as an empty string.
    j.key("clock").string(s.ticked ? clockText(s.now.wall).substr(0, 8) : std::string());
    j.key("ticked").boolean(s.ticked);
    j.key("fields").open('[');
    // The objects do not name their field: it is known by its place, in the order of allFields().
    for (const Field f : allFields()) {
        const LiveField& field = s.fields[f];
        j.open('{');
        j.key("v").optionalNumber(field.value);
        j.key("at").number(ms(field.at));
        j.key("stale").boolean(field.stale);
        j.key("suspect").optionalNumber(field.suspect);
        j.close('}');
    }
    j.close(']');
    if (s.metresPerMinute) j.key("speed").number(*s.metresPerMinute, "%.3f");
    else j.key("speed").null();
    j.key("deepest").optionalNumber(s.deepest);
    if (s.lastRecord) j.key("lastRecord").number(ms(*s.lastRecord));
    else j.key("lastRecord").null();
    j.key("linkDown").boolean(s.linkDown);
    j.key("lineAway").boolean(s.lineAway);
    j.key("lineEnded").boolean(s.lineEnded);
    j.key("replay").boolean(s.replay);
    j.key("replayName").string(s.replayName);
    j.key("replayEnded").boolean(s.replayEnded);
    if (s.ended) j.key("ended").string(*s.ended);
    else j.key("ended").null();
}

void writePoint(Json& j, Field f, const LiveRecord::Point& p)
{
    // A point is a bare array of four: the field's index, the time in milliseconds, the value and
    // the flags.
    j.open('[').number(static_cast<long long>(indexOf(f))).number(ms(p.at)).number(p.value).number(p.flags).close(']');
}

void writeEntry(Json& j, const LiveLogEntry& e)
{
    // To the second, as the dive display shows it.
    j.open('[').number(ms(e.at.sinceStart)).string(clockText(e.at.wall).substr(0, 8)).string(e.text).close(']');
}

std::string colourText(std::uint32_t rgb)
{
    // Room for the #, six digits and the closing NUL. The padding keeps leading zeros: 0x00ff80
    // gives #00ff80.
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rgb));
    return text;
}

// Only welcome() sends the table; an update relies on the page having it already.
void writeTable(Json& j)
{
    j.key("table").open('[');
    for (const FieldRow& row : kFieldTable) {
        j.open('{');
        j.key("key").string(row.key);
        j.key("label").string(row.label);
        j.key("unit").string(row.unit);
        j.key("series").string(row.series);
        j.key("panel").string(row.panel == PlotPanel::Depth ? "depth" : "motors");
        j.key("colour").string(colourText(row.colour));
        j.key("dashed").boolean(row.line == LineStyle::Dashed);
        j.close('}');
    }
    j.close(']');
}

} // namespace

// Readings and entries are each kept twice: in the history that welcome() sends, and in the list
// of new ones that the next update() sends and empties. A batch without a state leaves the old one
// standing.
void LiveRecord::take(LiveFeed::News news)
{
    if (news.state) state_ = std::move(*news.state);
    for (const LivePoint& p : news.points) add(p);
    for (LiveLogEntry& e : news.log) {
        // Copied here, because the move into newEntries_ below leaves e without its text.
        log_.push_back(e);
        if (log_.size() > kLogEntries) log_.pop_front();
        newEntries_.push_back(std::move(e));
    }
    while (newEntries_.size() > kLogEntries) newEntries_.pop_front();
    // Comes last, so that the span is measured from the state just taken.
    if (state_.ticked) forgetBefore(state_.now.sinceStart - kSpan);
}

// Keeps a reading only where the line changes: the first one, a new value, and both ends of a
// silence. Of 5, 5, 5, 7 it keeps the first 5 and the 7.
void LiveRecord::add(const LivePoint& p)
{
    // A suspect reading leaves track.last alone, so it neither ends a silence nor becomes the
    // value that the next reading is compared with.
    if (p.suspect) {
        keep(p.field, {p.at, p.value, Point::Suspect});
        return;
    }
    Track& track = tracks_[p.field];
    if (!track.last) {
        keep(p.field, {p.at, p.value});
    } else if (p.at - track.last->first > Freshness::kStaleAfter) {
        // The line breaks: it runs to the last reading before the silence, and on from the
        // first after it.
        const auto [lastAt, lastValue] = *track.last;
        // The last reading may have been passed over as a repeat. With 5 read at 0, 1 and 2 and
        // then silence, only the point at 0 was kept, so the one at 2 is added now.
        if (track.points.empty() || track.points.back().at < lastAt) keep(p.field, {lastAt, lastValue});
        keep(p.field, {p.at, p.value, Point::AfterSilence});
    } else if (p.value != track.last->second) {
        keep(p.field, {p.at, p.value});
    }
    // Set for repeats too, or a steady value would look like a silence.
    track.last = {p.at, p.value};
}

void LiveRecord::keep(Field f, Point p)
{
    std::deque<Point>& points = tracks_[f].points;
    points.push_back(p);
    if (points.size() > kMostPoints) points.pop_front();
    newPoints_.emplace_back(f, p);
    // Unwritten while no page watches: an update carries at most what the fields keep.
    if (newPoints_.size() > kMostPoints * kFieldCount) newPoints_.pop_front();
}

// With points at 1, 4 and 9 and the edge at 5, the 1 goes and the 4 stays. A field's only point is
// never removed, however old. Relies on the points being in order of time.
void LiveRecord::forgetBefore(RunMillis edge)
{
    // The last point before the edge stays, so that a line still runs in from the left.
    for (Track& track : tracks_.values)
        while (track.points.size() >= 2 && track.points[1].at <= edge) track.points.pop_front();
}

// Everything a page needs to start from nothing. It empties no list: points and entries that came
// since the last update() are in this text and go out again in the next one.
std::string LiveRecord::welcome() const
{
    Json j;
    j.open('{');
    j.key("kind").string("welcome");
    j.key("span").number(ms(kSpan));
    j.key("staleAfter").number(ms(Freshness::kStaleAfter));
    writeTable(j);
    writeState(j, state_);
    j.key("points").open('[');
    for (const Field f : allFields())
        for (const Point& p : tracks_[f].points) writePoint(j, f, p);
    j.close(']');
    j.key("log").open('[');
    for (const LiveLogEntry& e : log_) writeEntry(j, e);
    j.close(']');
    j.close('}');
    return std::move(j.text());
}

// Takes the new points and entries with it, so one text has to serve every page that watches; a
// second call straight after would carry the state alone.
std::string LiveRecord::update()
{
    Json j;
    j.open('{');
    j.key("kind").string("update");
    writeState(j, state_);
    j.key("points").open('[');
    for (const auto& [f, p] : newPoints_) writePoint(j, f, p);
    j.close(']');
    j.key("log").open('[');
    for (const LiveLogEntry& e : newEntries_) writeEntry(j, e);
    j.close(']');
    j.close('}');
    newPoints_.clear();
    newEntries_.clear();
    return std::move(j.text());
}

} // namespace sub
