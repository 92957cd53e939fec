// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary reads, ticks, self-test presses and operator entries through the session: the
// stream decoder, the decoder, the check of what the vehicle can have sent and the self-test,
// with the invariants checked after every step.
#include "fuzzinput.h"
#include "sessionfixture.h"

#include "session/depthentry.h"
#include "telemetry/decoding.h"
#include "telemetry/numberforms.h"
#include "telemetry/plausibility.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "invariant broken: %s: [%s]\n", what, detail.c_str());
    std::abort();
}

bool digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// An exact decimal with at most two decimals and no trailing zero after the point.
bool fraction(std::string_view f) { return f.size() >= 1 && f.size() <= 2 && digits(f) && f.back() != '0'; }

bool spacedForm(std::string_view s)
{
    if (s.size() < 2 || (s[0] != ' ' && s[0] != '-')) return false;
    s.remove_prefix(1);
    if (s == "0") return true;
    const auto point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    if (!whole.empty() && (!digits(whole) || whole[0] == '0')) return false;
    if (point == std::string_view::npos) return !whole.empty();
    return fraction(s.substr(point + 1));
}

bool plainForm(std::string_view s)
{
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    const auto point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    if (!digits(whole) || (whole.size() > 1 && whole[0] == '0')) return false;
    return point == std::string_view::npos || fraction(s.substr(point + 1));
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// An entry typed through the target-depth dialog's key filter and confirmed; a refused one
// is answered with Retry, an empty one with Cancel.
void enterDepth(sub::Session& session, std::string_view typed)
{
    std::string entry;
    for (const char c : typed)
        if (sub::entryAcceptsKey(static_cast<unsigned char>(c)) && c != '\b') entry += c;
    session.beginTargetDepth();
    switch (session.submitTargetDepth(entry)) {
    case sub::CommandOutcome::Sent:
    case sub::CommandOutcome::LineAway:
    case sub::CommandOutcome::NotSent: break;
    case sub::CommandOutcome::Empty: session.cancelTargetDepth(); break;
    case sub::CommandOutcome::TooDeep: session.retryTargetDepth(); break;
    }
}

void check(const SessionOnFakePort& run)
{
    const sub::StreamDecoder& stream = run.stream();
    const RecordingSink& sink = run.sink;
    const RecordingLog& log = run.log;
    if (stream.buffer().size() >= sub::StreamDecoder::kCap) fail("buffer length", std::to_string(stream.buffer().size()));
    if (!stream.synced() && !stream.buffer().empty()) fail("buffer before synchronisation", hexOf(stream.buffer()));

    const std::string& depth = sink.field(sub::Field::CurrentDepth);
    if (!depth.empty() && !spacedForm(depth)) fail("current depth", depth);
    const std::string& target = sink.field(sub::Field::TargetDepth);
    if (!target.empty() && !plainForm(target)) fail("target depth", target);
    for (int m = 1; m <= sub::kMotorCount; ++m) {
        const std::string& motor = sink.field(sub::motorField(m));
        if (motor.empty()) continue;
        if (motor.back() != '%' || !spacedForm(std::string_view(motor).substr(0, motor.size() - 1))) fail("motor", motor);
    }

    bool all = true;
    for (int m = 1; m <= sub::kMotorCount; ++m) {
        const std::size_t n = occurrences(log.text, sub::motorPassedText(m));
        if (n > 1) fail("motor result twice", log.text);
        all = all && n == 1;
    }
    const std::size_t passed = occurrences(log.text, std::string(sub::kSystemPassed));
    if (passed > 1 || (passed == 1 && !all)) fail("system passed", log.text);
}


// What every figure, line and alarm shows, as a sink sees it tick by tick: each field's trusted
// value lies within its range, and moves from the last one no further than the vehicle can
// (rate × the time between, and the tolerance), unless a reading of that field that was not
// taken since then said it first (a jump said twice). A field with no rate is checked for its
// range alone.
class TrustedView final : public sub::TelemetrySink {
public:
    void onTick(const sub::TickReport& report) override
    {
        // The report keeps a tick's trusted and untaken readings apart, not in the order they
        // came: this tick's untaken ones may have come before its trusted one, or after it.
        sub::PerField<std::vector<sub::SuspectReading>> thisTick;
        for (const sub::SuspectReading& s : report.suspects) {
            const sub::Envelope& e = plausibility_.envelope(s.reading.field);
            if (s.reading.value < e.lowest || s.reading.value > e.highest) continue;
            untaken_[s.reading.field].push_back(s);
            thisTick[s.reading.field].push_back(s);
        }
        for (const sub::Reading& r : report.readings) {
            const sub::Envelope& e = plausibility_.envelope(r.field);
            if (r.value < e.lowest || r.value > e.highest) fail("a trusted value out of range", std::to_string(r.value));
            const std::optional<Seen>& last = last_[r.field];
            if (e.ratePerSecond && last && !within(e, r.value, last->value, report.now - last->at)) {
                bool said = false;
                for (const sub::SuspectReading& s : untaken_[r.field])
                    said = said || within(e, r.value, s.reading.value, report.now - s.at);
                if (!said)
                    fail("a trusted value beyond the limit",
                         std::to_string(last->value) + " to " + std::to_string(r.value) + " in field " +
                             std::to_string(static_cast<int>(r.field)));
            }
            last_[r.field] = Seen{r.value, report.now};
            untaken_[r.field] = thisTick[r.field];
        }
    }

private:
    struct Seen {
        sub::Hundredths value;
        sub::TimePoint at;
    };
    static bool within(const sub::Envelope& e, sub::Hundredths to, sub::Hundredths from, sub::SteadyClock::duration d)
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
        return std::llabs(to - from) * 1000 <= *e.ratePerSecond * ms + e.tolerance * 1000;
    }

    sub::Plausibility plausibility_; // for the envelopes only
    sub::PerField<std::optional<Seen>> last_;
    sub::PerField<std::vector<sub::SuspectReading>> untaken_;
};

// The same input read as a stream of whole records of the kinds the vehicle sends, four
// bytes each: which record (or a marker, or a break in the line), its value, and where the
// read ends. A break loses some of what was sent and not yet read, so that the new
// connection begins at any byte. Each tick must bring, for each field, the last value sent
// for it among the records the read completed that follow a marker of the same connection,
// and nothing else: no byte of a record is ever read as part of another, and no record is
// placed without a marker. The last value of a field is its trusted reading, or, when it was
// not taken, the last of its suspect ones.
void checkWholeRecords(const std::uint8_t* data, std::size_t size)
{
    SessionOnFakePort run;
    run.session.reconnectWhenLost();
    const RecordingSink& sink = run.sink;
    Bytes read = kMarker;
    // What `read` holds, by where it ends there: the markers, and the records that set a field.
    // One that began in an earlier read may begin before `read` does.
    struct Sent {
        std::size_t end;
        std::optional<sub::Reading> reading; // none: a marker
        std::size_t size() const { return reading ? sub::Record::kSize : sub::kStreamMarker.size(); }
    };
    std::vector<Sent> unread{{kMarker.size(), std::nullopt}};
    bool synced = false; // a marker of this connection has been read
    bool broken = false; // the next read is the first of a new connection
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        // A field's record, the self-test's, a marker or a break.
        constexpr unsigned kSelfTest = sub::kFieldCount, kMarkerSent = kSelfTest + 1, kBreak = kSelfTest + 2;
        const unsigned which = data[at] % (kBreak + 1);
        const auto value = static_cast<std::uint16_t>(data[at + 1] | data[at + 2] << 8);
        using sub::Record, sub::RecordKind;
        if (which == kBreak) {
            const std::size_t lost = value % (read.size() + 1);
            read.erase(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(lost));
            std::vector<Sent> rest;
            for (const Sent& sent : unread)
                if (sent.end >= lost + sent.size()) rest.push_back({sent.end - lost, sent.reading});
            unread = std::move(rest);
            synced = false;
            broken = true;
        } else if (which == kMarkerSent) {
            read.insert(read.end(), sub::kStreamMarker.begin(), sub::kStreamMarker.end());
            unread.push_back({read.size(), std::nullopt});
        } else {
            const Record record = which < kSelfTest ? sub::recordOf(static_cast<sub::Field>(which), value)
                                                    : Record{sub::kSelfTestResultId, RecordKind::SelfTestResult, value};
            record.appendTo(read);
            if (const auto reading = sub::decode(record, 0)) unread.push_back({read.size(), *reading});
        }
        if (!(data[at + 3] & 1)) continue;
        // The read may end up to three bytes short of the last record: they come next time.
        const std::size_t cut = read.size() - std::min<std::size_t>(data[at + 3] >> 1 & 3, read.size());
        const std::size_t before = sink.readings.size(), suspectsBefore = sink.suspects.size();
        const Bytes bytes(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(cut));
        if (broken) run.reconnectWith(bytes);
        else run.tick(bytes);
        broken = false;

        std::map<sub::Field, sub::Hundredths> expected, got;
        std::vector<Sent> rest;
        for (const Sent& sent : unread) {
            if (sent.end > cut) rest.push_back({sent.end - cut, sent.reading});
            else if (!sent.reading) synced = true;
            else if (synced) expected[sent.reading->field] = sent.reading->value;
        }
        unread = std::move(rest);
        read.erase(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(cut));
        std::map<sub::Field, sub::Hundredths> untaken;
        for (std::size_t i = before; i < sink.readings.size(); ++i) got[sink.readings[i].field] = sink.readings[i].value;
        for (std::size_t i = suspectsBefore; i < sink.suspects.size(); ++i)
            untaken[sink.suspects[i].reading.field] = sink.suspects[i].reading.value;
        for (const auto& [field, value] : expected) {
            const auto taken = got.find(field), left = untaken.find(field);
            if ((taken == got.end() || taken->second != value) && (left == untaken.end() || left->second != value))
                fail("readings other than the values sent", hexOf(run.stream().buffer()));
        }
        for (const auto* seen : {&got, &untaken})
            for (const auto& reading : *seen)
                if (!expected.contains(reading.first)) fail("a reading no record sent", hexOf(run.stream().buffer()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    SessionOnFakePort run;
    TrustedView trusted;
    run.session.addSink(trusted);
    Bytes pending;

    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t op = data[at++];
        if (op == fuzzinput::kPress) {
            run.session.startSelfTest();
            if (run.log.text != sub::kSelfTestHeading) fail("fresh log", run.log.text);
            continue;
        }
        if (op == fuzzinput::kEntry) {
            const std::size_t n = at < size ? data[at++] : 0;
            const std::size_t take = std::min(n, size - at);
            enterDepth(run.session, std::string_view(reinterpret_cast<const char*>(data + at), take));
            at += take;
            check(run);
            continue;
        }
        const std::size_t n = op == fuzzinput::kMore ? fuzzinput::kMoreBytes : op == fuzzinput::kTick ? 0 : op - 1u;
        const std::size_t take = std::min(n, size - at);
        pending.insert(pending.end(), data + at, data + at + take);
        at += take;
        if (op == fuzzinput::kMore) continue;
        run.tick(pending);
        pending.clear();
        check(run);
    }
    checkWholeRecords(data, size);
    return 0;
}
