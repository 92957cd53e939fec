// SPDX-License-Identifier: GPL-3.0-or-later
#include "tally.h"

#include "telemetry/fieldtable.h"
#include "telemetry/formats.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace fleet {
namespace {

// Keeps what was received from one console and judges it against that console's CSV. A readings
// payload passes through takeSuspectCell(), parseFlatObject() and readingsAsCsvRow(), in that
// order, and becomes the text its CSV row should have, so the comparison is one of plain strings.
// Link payloads are kept as they came, and of the run messages only the last counts. Once the
// messages are in, judge() turns the tally and the rows into a Verdict, and Verdict::faults() puts
// that into sentences.
void skipSpace(std::string_view s, std::size_t& i)
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

// Writes one, two or three bytes by the size of the code: 0x20AC becomes 0xE2 0x82 0xAC.
void appendUtf8(std::string& out, unsigned code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Expects i on the opening quote and leaves it just past the closing one. On failure i may stand
// anywhere, so a caller gives up or tries with a copy of the index.
std::optional<std::string> parseString(std::string_view s, std::size_t& i)
{
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    std::string out;
    for (++i; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size()) return std::nullopt;
        switch (s[i]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            unsigned code = 0;
            const char* digits = s.data() + i + 1;
            // i is on the 'u', so the last digit is at i + 4 and has to lie inside the text before
            // from_chars() may read. All four have to be hex digits, or the end pointer falls
            // short and the string is refused.
            if (i + 4 >= s.size() || std::from_chars(digits, digits + 4, code, 16).ptr != digits + 4)
                return std::nullopt;
            appendUtf8(out, code);
            // Leaves i on the last digit; the loop's own step goes past it.
            i += 4;
            break;
        }
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

// A number, true, false or null, as written.
std::optional<std::string> parseScalar(std::string_view s, std::size_t& i)
{
    const std::size_t start = i;
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\n') {
        // A nested object or array is refused, which keeps the object flat. Numbers stay as text,
        // so 12.50 keeps its zero for the comparison with the CSV.
        if (s[i] == '{' || s[i] == '[' || s[i] == '"') return std::nullopt;
        ++i;
    }
    if (i == start) return std::nullopt;
    return std::string(s.substr(start, i - start));
}

// Refuses what is not digits from end to end, such as "", "-1" and "12.0", and a number too large
// for 64 bits.
std::optional<std::uint64_t> wholeNumber(std::string_view text)
{
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

} // namespace

std::optional<Members> parseFlatObject(std::string_view json)
{
    std::size_t i = 0;
    skipSpace(json, i);
    if (i >= json.size() || json[i++] != '{') return std::nullopt;
    Members members;
    skipSpace(json, i);
    if (i < json.size() && json[i] == '}') return members;
    while (true) {
        skipSpace(json, i);
        auto key = parseString(json, i);
        skipSpace(json, i);
        if (!key || i >= json.size() || json[i++] != ':') return std::nullopt;
        skipSpace(json, i);
        // Strings lose their quotes and escapes, other values stay as written, and both end as
        // text. A key that appears twice keeps its last value.
        auto value = (i < json.size() && json[i] == '"') ? parseString(json, i) : parseScalar(json, i);
        if (!value) return std::nullopt;
        members[*key] = std::move(*value);
        skipSpace(json, i);
        if (i >= json.size()) return std::nullopt;
        if (json[i] == '}') break;
        if (json[i++] != ',') return std::nullopt;
    }
    skipSpace(json, ++i);
    if (i != json.size()) return std::nullopt;
    return members;
}

// Has to run before parseFlatObject(), which refuses the nested object. From
// {"seq":7,"suspect":{"p":[1,2],"t":[3]}} it returns "p=1 p=2 t=3" and leaves {"seq":7}. With no
// such member it returns empty text and leaves the payload alone; nullopt means that the member is
// there but not in this form.
std::optional<std::string> takeSuspectCell(std::string& payload)
{
    static constexpr std::string_view kMember = ",\"suspect\":{";
    // Searched from the end, as the member has to be the last: the loop accepts its end only where
    // "}}" finishes the payload.
    const std::size_t at = payload.rfind(kMember);
    if (at == std::string::npos) return std::string();
    // {"key":[n,n],"key":[n]} then the message's own closing brace.
    const std::string_view member = std::string_view(payload).substr(at + kMember.size());
    std::string cell;
    std::size_t i = 0;
    while (true) {
        std::size_t j = i;
        auto key = parseString(member, j);
        if (!key || member.substr(j, 2) != ":[") return std::nullopt;
        for (j += 2;;) {
            auto number = parseScalar(member, j);
            if (!number || j >= member.size()) return std::nullopt;
            ((((cell += cell.empty() ? "" : " ") += *key) += "=") += *number);
            if (member[j] == ']') break;
            if (member[j++] != ',') return std::nullopt;
        }
        i = j + 1;
        if (member.substr(i) == "}}") break;
        if (i >= member.size() || member[i++] != ',') return std::nullopt;
    }
    // Cuts from the comma up to, but not including, the final brace. member looks into payload, so
    // this has to wait until the loop is done with it.
    payload.erase(at, payload.size() - at - 1);
    return cell;
}

// Builds the row in the CSV's column order: time, wall time, one cell for each of allFields(), the
// marks and the suspect cell. A field the message lacks leaves its cell empty, as the commas are
// written either way.
std::optional<std::string> readingsAsCsvRow(const Members& readings, std::string_view suspectCell)
{
    const auto time = readings.find("time_ms");
    const auto wall = readings.find("wall_time");
    if (time == readings.end() || wall == readings.end()) return std::nullopt;
    std::string row = time->second + "," + wall->second;
    std::size_t fields = 0;
    for (const sub::Field f : sub::allFields()) {
        row += ",";
        if (const auto value = readings.find(sub::rowOf(f).key); value != readings.end()) {
            row += value->second;
            ++fields;
        }
    }
    // Every other member is one of the message's own, not a field the CSV lacks.
    const std::size_t own = 2 + readings.count("run") + readings.count("seq");
    // With run and seq present, own is 4, so a message with 3 fields must have 7 members. An
    // eighth that no field claims breaks the sum, and the message is refused rather than compared
    // without it.
    if (own + fields != readings.size()) return std::nullopt;
    // The pilot's marks are the log's on the broker: the CSV's column of them is empty here.
    return ((row += ",") += ",") += suspectCell;
}

void ConsoleTally::readings(std::string_view payload, sub::WallTime arrivedWall,
                            std::chrono::steady_clock::time_point arrived)
{
    // A copy, since takeSuspectCell() cuts the member out. Each step below runs only if the one
    // before gave a value, so a set row also means set members.
    std::string flat(payload);
    const auto suspect = takeSuspectCell(flat);
    const auto members = suspect ? parseFlatObject(flat) : std::nullopt;
    const auto row = members ? readingsAsCsvRow(*members, *suspect) : std::nullopt;
    const auto seq = members && members->count("seq") ? wholeNumber(members->at("seq")) : std::nullopt;
    const auto wall = row ? sub::parseWallTimeText(members->at("wall_time")) : std::nullopt;
    if (!row || !seq || !wall || !members->count("run")) {
        ++unreadable_;
        return;
    }
    // The latency is taken between wall clocks, as the message carries a wall time; the steady
    // time is kept beside it for the gaps between arrivals.
    arrivals_.push_back({*seq, *row, members->at("run"),
                         std::chrono::duration_cast<std::chrono::milliseconds>(arrivedWall - *wall), arrived});
}

// Kept in order of arrival, on which judge() relies to tell a stale offline from the last one.
void ConsoleTally::link(std::string_view payload) { links_.emplace_back(payload); }

void ConsoleTally::run(std::string_view payload)
{
    // One that cannot be read leaves the last one standing, and shows as a run not ended.
    if (auto members = parseFlatObject(payload)) lastRun_ = std::move(members);
    else lastRun_ = Members{};
}

Verdict judge(const ConsoleTally& tally, std::span<const std::string> csvRows,
              const std::function<bool(const std::string& row)>& lostElsewhere)
{
    Verdict v;
    v.recorded = csvRows.size();
    v.unreadable = tally.unreadable();
    std::set<std::uint64_t> seen;
    std::set<std::string> runs;
    std::uint64_t highest = 0;
    for (const ReadingsArrival& a : tally.arrivals()) {
        ++v.received;
        runs.insert(a.run);
        // For seqs 1, 2, 4, 3, 3 the first 3 is out of order, being below the highest so far, and
        // the second is a duplicate only.
        if (!seen.insert(a.seq).second) {
            ++v.duplicated;
        } else if (a.seq < highest) {
            ++v.outOfOrder;
        }
        highest = std::max(highest, a.seq);
        // Seq 1 is row 0. The range is tested first, so that 0 or a seq beyond the CSV does not
        // become an index.
        if (a.seq == 0 || a.seq > csvRows.size() || csvRows[a.seq - 1] != a.row) ++v.unlike;
    }
    v.runs = runs.size();
    for (std::uint64_t seq = 1; seq <= csvRows.size(); ++seq) {
        if (seen.count(seq)) continue;
        if (lostElsewhere && lostElsewhere(csvRows[seq - 1])) {
            ++v.lostElsewhere;
            continue;
        }
        ++v.lost;
        // Lost 3, 4, 5 and 9 become the ranges 3-5 and 9-9.
        if (!v.lostRanges.empty() && v.lostRanges.back().second + 1 == seq) v.lostRanges.back().second = seq;
        else v.lostRanges.emplace_back(seq, seq);
    }
    // With rows present, highest is 1 or more here and so came from an arrival: the search below
    // has to find it.
    if (!csvRows.empty() && highest == csvRows.size()) {
        const auto last = std::find_if(tally.arrivals().begin(), tally.arrivals().end(),
                                       [&](const ReadingsArrival& a) { return a.seq == highest; });
        v.lastIsLastRow = last->row == csvRows.back();
    }
    const auto& links = tally.links();
    v.offline = static_cast<std::size_t>(std::count(links.begin(), links.end(), "offline"));
    v.linkEndsOffline = !links.empty() && links.back() == "offline";
    // An offline the console's own link followed lived on: the console was not gone.
    const auto lastLife = std::find_if(links.rbegin(), links.rend(), [](const std::string& l) { return l != "offline"; });
    // base() is the place just after the last message other than offline, and the count stops
    // there. For online, offline, online, offline it finds 1 stale; if all were offline it is the
    // beginning, and none is stale.
    v.staleOffline = static_cast<std::size_t>(std::count(links.begin(), lastLife.base(), "offline"));
    if (const auto& run = tally.lastRun()) {
        const auto state = run->find("state");
        v.runEnded = state != run->end() && state->second == "ended";
        if (const auto why = run->find("end_reason"); why != run->end()) v.endReason = why->second;
        // A count that cannot be read stays unset, and faults() takes it as 0.
        if (const auto dropped = run->find("dropped_readings"); dropped != run->end()) v.droppedSaid = wholeNumber(dropped->second);
    }
    return v;
}

std::vector<std::string> Verdict::faults(const Expected& expected) const
{
    std::vector<std::string> out;
    if (recorded == 0) out.push_back("its CSV holds no readings");
    // The readings the console counted as dropped (beyond its queue's bound) are a loss it
    // said; any other is a fault, and so is a count of more than were missing.
    const std::uint64_t said = droppedSaid.value_or(0);
    if (lost > said) {
        std::string ranges;
        // Names four ranges at most; a range of one reading shows as its seq alone, as in "3-5,
        // 9".
        for (std::size_t i = 0; i < lostRanges.size() && i < 4; ++i) {
            const auto [first, last] = lostRanges[i];
            ranges += (i ? ", " : "") + std::to_string(first) + (first == last ? "" : "-" + std::to_string(last));
        }
        if (lostRanges.size() > 4) ranges += ", …";
        out.push_back("lost " + std::to_string(lost) + " of " + std::to_string(recorded) + " readings (seq " + ranges +
                      ")" + (said ? ", of which its run counted " + std::to_string(said) + " as dropped" : ""));
    } else if (lost < said) {
        out.push_back("its run counted " + std::to_string(said) + " readings as dropped where " + std::to_string(lost) +
                      " were lost");
    }
    // Asked only where there are rows, so an empty CSV is not blamed twice.
    if (recorded > 0 && !lastIsLastRow) out.push_back("its last readings message is not its CSV's last row");
    if (unlike > 0) out.push_back(std::to_string(unlike) + " readings messages differ from their CSV row");
    if (unreadable > 0) out.push_back(std::to_string(unreadable) + " readings messages could not be read");
    if (runs > 1) out.push_back("its readings named " + std::to_string(runs) + " runs");
    if (expected.wontSayStaleOffline && staleOffline > 0)
        out.push_back("its link said offline " + std::to_string(staleOffline) + " times while it lived on");
    if (offline - staleOffline != 1) out.push_back("its link said offline " + std::to_string(offline - staleOffline) + " times at its end");
    else if (!linkEndsOffline) out.push_back("its link did not end offline");
    // A missing or unreadable run message leaves runEnded false and is caught here, so the reason
    // is compared only for a run that did end.
    if (!runEnded) out.push_back("its run did not end");
    else if (endReason != expected.endReason) out.push_back("its run ended with \"" + endReason + "\"");
    return out;
}

} // namespace fleet
