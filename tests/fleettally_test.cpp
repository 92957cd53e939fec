// SPDX-License-Identifier: GPL-3.0-or-later
// The fleet's judgement of one console: the readings it was seen to publish held against its
// CSV, and how its link and run ended. Rows and messages are written by the console's own
// formats, as a run writes them.
#include "tally.h"

#include "telemetry/formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Holds fleet::judge to a table of small recordings. Each case feeds JSON messages, link states
// and one run state to a ConsoleTally, then judges it against the same five CSV rows. Messages and
// rows are both built from a tick number by stampOf and readingsOf, so equal ticks agree, and a
// case goes wrong by its seqs, ticks, run, link or ending. The plain tests pin the lost ranges,
// the latency and the flat JSON parser. The tables are initialised in the order they stand, so
// kLinks must come before kCases, which copies it.
constexpr const char* kEnd = "收到信号 SIGTERM";
const sub::WallTime kStart = sub::WallTime{} + std::chrono::hours(24 * 365 * 57);

// Tick n's stamp and readings: the ten fields, motor 3 left out of every third tick.
sub::Stamp stampOf(int n) { return {std::chrono::milliseconds(100 * n), kStart + std::chrono::milliseconds(100 * n)}; }
std::vector<sub::Reading> readingsOf(int n)
{
    std::vector<sub::Reading> out;
    for (const sub::Field f : sub::allFields())
        if (!(f == sub::Field::Motor3 && n % 3 == 0)) out.push_back({f, 5 * n, static_cast<sub::Tick>(n)});
    return out;
}
std::string csvRowOf(int n)
{
    std::string row = sub::csvRow(stampOf(n), readingsOf(n));
    row.pop_back(); // the newline
    return row;
}
std::string messageOf(int seq, int tick, std::string_view run = "r1")
{
    return sub::readingsJson(stampOf(tick), readingsOf(tick),
                             "\"run\":" + sub::jsonString(run) + ",\"seq\":" + std::to_string(seq));
}
std::string runEnded(std::string_view why, int dropped = 0)
{
    return "{\"run\":\"r1\",\"state\":\"ended\",\"ended\":\"x\",\"end_reason\":" + sub::jsonString(why) +
           ",\"dropped_readings\":" + std::to_string(dropped) + ",\"dropped_log\":0,\"connection\":3}";
}

struct TallyCase {
    const char* name;
    std::vector<std::string> readings; // in the order they arrived
    std::vector<std::string> links;
    std::string run;
    std::size_t lost, duplicated, outOfOrder, unlike;
    bool lastIsLastRow;
    bool faulty;
    bool over311 = false; // the broker speaks 3.1.1, whose wills do not wait
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in TallyCase's namespace;
// failures then print the case name.
void PrintTo(const TallyCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> inOrder(std::initializer_list<int> seqs)
{
    std::vector<std::string> out;
    for (const int s : seqs) out.push_back(messageOf(s, s));
    return out;
}

const std::vector<std::string> kLinks{"live", "offline"};
const std::vector<TallyCase> kCases = {
    {"EveryRowOnceInOrderAndEndedOnce", inOrder({1, 2, 3, 4, 5}), kLinks, runEnded(kEnd), 0, 0, 0, 0, true, false},
    {"AGapIsALoss", inOrder({1, 2, 4, 5}), kLinks, runEnded(kEnd), 1, 0, 0, 0, true, true},
    {"TheLastBatchNeverCame", inOrder({1, 2, 3}), kLinks, runEnded(kEnd), 2, 0, 0, 0, false, true},
    // At least once: a second copy is told by its seq.
    {"ADuplicateIsCountedButNoFault", inOrder({1, 2, 2, 3, 4, 5}), kLinks, runEnded(kEnd), 0, 1, 0, 0, true, false},
    {"DisorderIsCountedButNoFault", inOrder({1, 3, 2, 4, 5}), kLinks, runEnded(kEnd), 0, 0, 1, 0, true, false},
    {"AMessageUnlikeItsRow", {messageOf(1, 1), messageOf(2, 2), messageOf(3, 4), messageOf(4, 4), messageOf(5, 5)},
     kLinks, runEnded(kEnd), 0, 0, 0, 1, true, true},
    {"AMessageBeyondTheRecording", inOrder({1, 2, 3, 4, 5, 6}), kLinks, runEnded(kEnd), 0, 0, 0, 1, false, true},
    {"OfflineTwice", inOrder({1, 2, 3, 4, 5}), {"live", "offline", "offline"}, runEnded(kEnd), 0, 0, 0, 0, true, true},
    {"NoOffline", inOrder({1, 2, 3, 4, 5}), {"live"}, runEnded(kEnd), 0, 0, 0, 0, true, true},
    {"BackAfterOffline", inOrder({1, 2, 3, 4, 5}), {"live", "offline", "live"}, runEnded(kEnd), 0, 0, 0, 0, true, true},
    // The will of a connection the console had given up, read by a broker that hung: over MQTT
    // 5 its delay keeps it from going; over 3.1.1 nothing can, and what follows tells it stale.
    {"AStaleOfflineOverMqtt5", inOrder({1, 2, 3, 4, 5}), {"live", "offline", "live", "offline"}, runEnded(kEnd), 0, 0, 0,
     0, true, true},
    {"AStaleOfflineOver311", inOrder({1, 2, 3, 4, 5}), {"live", "offline", "live", "offline"}, runEnded(kEnd), 0, 0, 0,
     0, true, false, true},
    // Dropped beyond the queue's bound and counted so: a loss said, not a fault.
    {"LossTheRunCountedAsDropped", inOrder({1, 2, 5}), kLinks, runEnded(kEnd, 2), 2, 0, 0, 0, true, false},
    {"LossBeyondWhatTheRunCounted", inOrder({1, 5}), kLinks, runEnded(kEnd, 2), 3, 0, 0, 0, true, true},
    {"DroppedCountedThatArrived", inOrder({1, 2, 3, 4, 5}), kLinks, runEnded(kEnd, 2), 0, 0, 0, 0, true, true},
    {"RunStillRunning", inOrder({1, 2, 3, 4, 5}), kLinks, R"({"run":"r1","state":"running"})", 0, 0, 0, 0, true,
     true},
    {"RunEndedForAnotherReason", inOrder({1, 2, 3, 4, 5}), kLinks, runEnded("串口已断开"), 0, 0, 0, 0, true, true},
    {"AReadingsMessageThatCannotBeRead", [] {
         auto r = inOrder({1, 2, 3, 4, 5});
         r.push_back("{\"time_ms\":600,");
         return r;
     }(),
     kLinks, runEnded(kEnd), 0, 0, 0, 0, true, true},
    {"ReadingsOfTwoRuns", {messageOf(1, 1), messageOf(2, 2), messageOf(3, 3, "r2"), messageOf(4, 4), messageOf(5, 5)},
     kLinks, runEnded(kEnd), 0, 0, 0, 0, true, true},
};

class Tally : public testing::TestWithParam<TallyCase> {};

TEST_P(Tally, JudgesTheConsoleByItsRecording)
{
    const TallyCase& c = GetParam();
    fleet::ConsoleTally tally;
    for (const std::string& m : c.readings) tally.readings(m, kStart, std::chrono::steady_clock::now());
    for (const std::string& l : c.links) tally.link(l);
    tally.run(c.run);
    const std::vector<std::string> rows{csvRowOf(1), csvRowOf(2), csvRowOf(3), csvRowOf(4), csvRowOf(5)};

    const fleet::Verdict v = fleet::judge(tally, rows);

    EXPECT_EQ(v.lost, c.lost);
    EXPECT_EQ(v.duplicated, c.duplicated);
    EXPECT_EQ(v.outOfOrder, c.outOfOrder);
    EXPECT_EQ(v.unlike, c.unlike);
    EXPECT_EQ(v.lastIsLastRow, c.lastIsLastRow);
    const auto faults = v.faults({kEnd, !c.over311});
    EXPECT_EQ(!faults.empty(), c.faulty) << testing::PrintToString(faults);
}

// Behind a bridge, what the far broker had taken and not yet handed on dies with it: those rows
// are the far broker's loss, not the console's.
TEST(TallyBehindABridge, RowsLostElsewhereAreNoLossOfTheConsoles)
{
    fleet::ConsoleTally tally;
    for (const std::string& m : inOrder({1, 2, 5})) tally.readings(m, kStart, std::chrono::steady_clock::now());
    for (const std::string& l : kLinks) tally.link(l);
    tally.run(runEnded(kEnd));
    const std::vector<std::string> rows{csvRowOf(1), csvRowOf(2), csvRowOf(3), csvRowOf(4), csvRowOf(5)};
    const fleet::Verdict v = fleet::judge(tally, rows, [&](const std::string& row) { return row == rows[2]; });
    EXPECT_EQ(v.lost, 1u);
    EXPECT_EQ(v.lostElsewhere, 1u);
    EXPECT_EQ(v.lostRanges, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{4, 4}}));
}

// The names become test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, Tally, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TallyCase>& info) { return std::string(info.param.name); });

TEST(Tally, NamesTheLostStretches)
{
    fleet::ConsoleTally tally;
    for (const int s : {1, 4, 5, 8}) tally.readings(messageOf(s, s), kStart, std::chrono::steady_clock::now());
    std::vector<std::string> rows;
    for (int n = 1; n <= 10; ++n) rows.push_back(csvRowOf(n));

    const fleet::Verdict v = fleet::judge(tally, rows);

    using Range = std::pair<std::uint64_t, std::uint64_t>;
    // Both ends are inclusive. The last range shows that rows after the last message received, 8,
    // count as lost too.
    EXPECT_EQ(v.lostRanges, (std::vector<Range>{{2, 3}, {6, 7}, {9, 10}}));
}

TEST(Tally, LatencyIsTheArrivalLessTheMessagesWallTime)
{
    fleet::ConsoleTally tally;
    // Seq 1 carries tick 7's stamp, so a latency worked out from the seq would come to 1032 ms
    // instead of 432.
    tally.readings(messageOf(1, 7), stampOf(7).wall + 432ms, std::chrono::steady_clock::now());

    ASSERT_EQ(tally.arrivals().size(), 1u);
    EXPECT_EQ(tally.arrivals()[0].latency, 432ms);
}

TEST(FlatObject, KeepsNumbersAsWrittenAndUnescapesStrings)
{
    const auto m = fleet::parseFlatObject(R"( {"a": -0.05, "b":"收到\"信号\"\u0041\n", "c":true} )");

    ASSERT_TRUE(m);
    EXPECT_EQ(m->at("a"), "-0.05");
    EXPECT_EQ(m->at("b"), "收到\"信号\"A\n");
    EXPECT_EQ(m->at("c"), "true");
}

TEST(FlatObject, RefusesWhatIsNotOneFlatObject)
{
    for (const char* text : {"", "[]", "{\"a\":{\"b\":1}}", "{\"a\":[1]}", "{\"a\":1", "{\"a\" 1}", "{\"a\":1} x",
                             "{\"a\":\"open}"})
        EXPECT_FALSE(fleet::parseFlatObject(text)) << text;
}

} // namespace
