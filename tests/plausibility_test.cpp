// SPDX-License-Identifier: GPL-3.0-or-later
// Which readings are the vehicle's: one reading at a time, and a noisy line as the simulator
// makes one, through the session as the console runs it.
#include "telemetry/plausibility.h"
#include "session/divereadout.h"

#include "linenoise.h"
#include "sessionfixture.h"
#include "vehicle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <random>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sub::Doubt;
using sub::Field;
using sub::Hundredths;

constexpr std::optional<Doubt> kTrusted = std::nullopt;

struct Step {
    Field field;
    Hundredths value;
    std::chrono::milliseconds at; // since the first
    std::optional<Doubt> verdict;
    std::optional<Hundredths> damaged{}; // the reading found to be damage with it
};

struct VerdictCase {
    const char* name;
    std::vector<Step> steps;
    sub::DepthLimits limits{};
};

class Verdicts : public testing::TestWithParam<VerdictCase> {};

TEST_P(Verdicts, AreTheVehiclesOrNot)
{
    const VerdictCase& c = GetParam();
    sub::Plausibility plausibility(c.limits);
    const sub::TimePoint start = sub::TimePoint{} + 1h;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        const sub::Plausibility::Verdict v = plausibility.judge({s.field, s.value, i}, start + s.at);
        EXPECT_EQ(v.doubt, s.verdict) << "reading " << i << ": " << s.value;
        EXPECT_EQ(v.damaged ? std::optional(v.damaged->reading.value) : std::nullopt, s.damaged)
            << "reading " << i << ": " << s.value;
    }
}

constexpr Field kDepth = Field::CurrentDepth, kTarget = Field::TargetDepth, kMotor = Field::Motor3;
constexpr Doubt kOut = Doubt::OutOfRange, kJump = Doubt::Jump;

INSTANTIATE_TEST_SUITE_P(
    OneAtATime, Verdicts,
    testing::Values(
        VerdictCase{"TheFirstIsJudgedByItsRangeAlone", {{kDepth, 2515, 0ms, kTrusted}}},
        VerdictCase{"DepthsFromAMetreAboveTheSurfaceTo70m",
                    {{kDepth, -105, 0ms, kOut, -105}, {kDepth, -100, 100ms, kTrusted}, {kDepth, 131525, 200ms, kOut, 131525},
                     {kDepth, 7005, 300ms, kOut, 7005}, {kDepth, 7000, 400ms, kJump}}},
        VerdictCase{"TargetsFrom0To60m",
                    {{kTarget, -5, 0ms, kOut, -5}, {kTarget, 6005, 100ms, kOut, 6005}, {kTarget, 41770, 200ms, kOut, 41770},
                     {kTarget, 6000, 300ms, kTrusted}}},
        VerdictCase{"MotorsWithinWhatTheVehicleClampsThemTo",
                    {{kMotor, 10040, 0ms, kOut, 10040}, {kMotor, 2475440, 100ms, kOut, 2475440}, {kMotor, -30000, 200ms, kOut, -30000},
                     {kMotor, 10000, 300ms, kTrusted}, {kMotor, -10000, 400ms, kTrusted}}},
        VerdictCase{"MotorsMayTurnAtOnce", {{kMotor, 0, 0ms, kTrusted}, {kMotor, 10000, 100ms, kTrusted}}},
        // 2 m/s for a tenth of a second, and 0.15 m.
        VerdictCase{"ADepthMayMoveAtTheTopSpeedAndTheTolerance",
                    {{kDepth, 1000, 0ms, kTrusted}, {kDepth, 1035, 100ms, kTrusted}, {kDepth, 1000, 200ms, kTrusted},
                     {kDepth, 1036, 300ms, kJump}}},
        VerdictCase{"ReadingsOfTheFirstTickAreAllowedTheToleranceEachOverTheOneBefore",
                    {{kDepth, 1000, 100ms, kTrusted}, {kDepth, 1015, 100ms, kTrusted}, {kDepth, 1031, 100ms, kJump}}},
        VerdictCase{"ReadingsOfOneTickAreMeasuredAgainstTheTickBefore",
                    {{kDepth, 1000, 0ms, kTrusted}, {kDepth, 1015, 100ms, kTrusted}, {kDepth, 1035, 100ms, kTrusted},
                     {kDepth, 1050, 100ms, kJump}, {kDepth, 1050, 100ms, kTrusted}}},
        VerdictCase{"ASpikeIsDamageOnceTheNextReadingDoesNotSayItAgain",
                    {{kDepth, 1000, 0ms, kTrusted}, {kDepth, 6280, 100ms, kJump}, {kDepth, 1010, 200ms, kTrusted, 6280},
                     {kDepth, 1015, 300ms, kTrusted}}},
        VerdictCase{"AStepSaidTwiceIsBelievedOneRecordLateAndIsNoDamage",
                    {{kDepth, 1000, 0ms, kTrusted}, {kDepth, 2000, 100ms, kJump}, {kDepth, 2005, 200ms, kTrusted},
                     {kDepth, 2010, 300ms, kTrusted}}},
        VerdictCase{"ARecordOutOfRangeBetweenDoesNotUndoAStep",
                    {{kDepth, 1000, 0ms, kTrusted}, {kDepth, 2000, 100ms, kJump}, {kDepth, 131525, 200ms, kOut, 131525},
                     {kDepth, 2000, 300ms, kTrusted}}},
        VerdictCase{"TwoSpikesThatDisagreeConfirmNothing",
                    {{kDepth, 1000, 0ms, kTrusted}, {kDepth, 3095, 100ms, kJump}, {kDepth, 5000, 200ms, kJump, 3095},
                     {kDepth, 1010, 300ms, kTrusted, 5000}}},
        VerdictCase{"OnlyTheLastReadingNotTakenConfirms",
                    {{kDepth, 1000, 0ms, kTrusted}, {kDepth, 3095, 100ms, kJump}, {kDepth, 5000, 200ms, kJump, 3095},
                     {kDepth, 3095, 300ms, kJump, 5000}}},
        VerdictCase{"AfterASilenceTheVehicleHasHadTimeToMove",
                    {{kDepth, 1000, 0ms, kTrusted}, {kDepth, 1415, 2000ms, kTrusted}, {kDepth, 2000, 2100ms, kJump}}},
        VerdictCase{"ATargetChangesOnlyWhenSaidTwice",
                    {{kTarget, 1250, 0ms, kTrusted}, {kTarget, 4000, 100ms, kJump}, {kTarget, 4000, 200ms, kTrusted},
                     {kTarget, 4005, 300ms, kJump}, {kTarget, 4000, 5000ms, kTrusted, 4005}}},
        VerdictCase{"TheCommandLinesLimits",
                    {{kDepth, 2005, 0ms, kOut, 2005}, {kDepth, 2000, 100ms, kTrusted}, {kDepth, 1930, 200ms, kJump},
                     {kDepth, 1935, 300ms, kTrusted}},
                    sub::DepthLimits{2000, 50}}),
    [](const auto& info) { return std::string(info.param.name); });

// A random dive on a line that damages, drops and inserts bytes at `rate` (the simulator's own
// noise), a frame a tick, the target set anew now and then. Every trusted depth is the vehicle's
// within what the check lets through in one record (the tolerance and a tenth of a second at the
// top speed), and the vehicle's own travel in it; only two records in a row damaged alike, which
// no check can tell from a step, go further. Every motor lies within its range. A new target is
// taken at the second record that carries it, whenever those two and the one before came whole.
struct DiveOutcome {
    std::size_t frames = 0, suspects = 0, damaged = 0, steps = 0, stepsChecked = 0, alike = 0;
};

DiveOutcome diveThroughNoise(double rate, unsigned seed)
{
    SessionOnFakePort run;
    std::mt19937 line(seed), plan(seed * 7919u);
    subsim::Vehicle vehicle;
    constexpr Hundredths kWithin = sub::kDepthEnvelope.tolerance +
                                   (sub::kFastestVerticalSpeed + static_cast<Hundredths>(subsim::Vehicle::kDiveRate * 100)) / 10;
    DiveOutcome outcome;
    std::vector<bool> whole; // each frame's
    std::vector<Hundredths> targets;
    sub::PerField<bool> suspectBefore; // in the frame before
    std::size_t stepAt = 0;            // the first frame of the last step
    std::uniform_int_distribution<int> target(0, 1200), holdFor(20, 300);
    int holding = holdFor(plan);
    run.tick(kMarker);
    for (std::size_t frame = 0; frame < 3000; ++frame) {
        if (--holding == 0) {
            vehicle.setTargetDepthValue(target(plan));
            holding = holdFor(plan);
        }
        vehicle.step(0.1);
        const Bytes sent = vehicle.frame();
        const Bytes arrived = subsim::addNoise(sent, rate, line);
        whole.push_back(arrived == sent);
        sub::PerField<Hundredths> truth;
        for (const sub::Reading& r : vehicle.sent()) truth[r.field] = r.value;
        targets.push_back(truth[Field::TargetDepth]);
        if (frame > 0 && targets[frame] != targets[frame - 1]) {
            stepAt = frame;
            ++outcome.steps;
        }

        const std::size_t before = run.sink.readings.size(), suspectsBefore = run.sink.suspects.size();
        const std::size_t damagedBefore = run.sink.damaged.size();
        run.tick(arrived);
        outcome.suspects += run.sink.suspects.size() - suspectsBefore;
        outcome.damaged += run.sink.damaged.size() - damagedBefore;
        for (std::size_t i = before; i < run.sink.readings.size(); ++i) {
            const sub::Reading& r = run.sink.readings[i];
            if (sub::isMotor(r.field)) {
                EXPECT_LE(std::llabs(r.value), 10000) << "frame " << frame << " motor " << sub::motorNumber(r.field);
                continue;
            }
            const bool alike = frame > 0 && !whole[frame - 1] && !whole[frame] && suspectBefore[r.field];
            if (std::llabs(r.value - truth[r.field]) <= kWithin) continue;
            if (alike) ++outcome.alike;
            else ADD_FAILURE() << "frame " << frame << ": " << r.value << " for " << truth[r.field] << " in field "
                               << int(r.field);
        }
        suspectBefore = {};
        for (std::size_t i = suspectsBefore; i < run.sink.suspects.size(); ++i)
            suspectBefore[run.sink.suspects[i].reading.field] = true;
        if (frame == stepAt + 1 && stepAt >= 1 && whole[stepAt - 1] && whole[stepAt] && whole[frame]) {
            ++outcome.stepsChecked;
            EXPECT_EQ(run.sink.field(Field::TargetDepth), sub::fieldText(Field::TargetDepth, targets[frame]))
                << "the step of frame " << stepAt;
        }
        ++outcome.frames;
    }
    return outcome;
}

TEST(NoisyLine, NoTrustedValueLeavesTheVehiclesAndAStepIsTakenOneRecordLate)
{
    DiveOutcome all;
    for (const double rate : {0.0005, 0.001, 0.002, 0.005, 0.01}) {
        for (unsigned seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE("rate " + std::to_string(rate) + " seed " + std::to_string(seed));
            const DiveOutcome outcome = diveThroughNoise(rate, seed);
            all.frames += outcome.frames;
            all.stepsChecked += outcome.stepsChecked;
            all.damaged += outcome.damaged;
            all.alike += outcome.alike;
        }
    }
    EXPECT_GT(all.stepsChecked, 100u) << "the dives hold steps enough to tell";
    EXPECT_GT(all.damaged, all.frames / 100) << "the noise reached the check";
    EXPECT_LE(all.alike, 2u) << "two records damaged alike are the rarest of faults";
}

// A step is suspect at its first record, and then believed: no damage, nothing else suspect.
TEST(NoisyLine, ACleanLineHasNoDamageAndOnlyTheFirstRecordOfEachStepIsSuspect)
{
    for (unsigned seed = 1; seed <= 8; ++seed) {
        const DiveOutcome outcome = diveThroughNoise(0, seed);
        EXPECT_EQ(outcome.damaged, 0u) << "seed " << seed;
        EXPECT_EQ(outcome.suspects, outcome.steps) << "seed " << seed;
        EXPECT_GT(outcome.steps, 5u);
    }
}

} // namespace

// The session on a line that damages now and then: what its log says, and what goes stale.
struct NoisySession {
    NoisySession() { run.tick(kMarker); }
    // `ticks` ticks of the vehicle holding 10 m, each with its depth record, or a damaged one of
    // 1315.25 m at the ticks `damagedAt` names (tenths of a second since the start).
    void hold(int ticks, std::initializer_list<int> damagedAt = {})
    {
        for (int i = 0; i < ticks; ++i, ++tenths) {
            const bool damaged = std::find(damagedAt.begin(), damagedAt.end(), tenths) != damagedAt.end();
            run.tick(recordBytes(0x10, sub::RecordKind::Measurement, damaged ? 26315 : 210));
        }
    }
    void quiet(int ticks)
    {
        for (int i = 0; i < ticks; ++i, ++tenths) run.tick();
    }
    // The log's entries, each "seconds since the start: text".
    std::vector<std::string> log() const
    {
        std::vector<std::string> out;
        for (const auto& e : run.log.entries)
            out.push_back(std::to_string(e.at.sinceStart.count() / 100 - 2) + ": " + e.text);
        return out;
    }

    SessionOnFakePort run;
    int tenths = 0; // ticks since the marker's
};

TEST(NoisySession, TheLogSaysTheDamagedReadingsAtMostOnceAMinuteWithTheirCount)
{
    NoisySession s;
    s.hold(3000, {50, 100, 200, 700, 2000, 2001, 2002});
    // Each at once after a quiet minute, else a minute after the last; the tenth of a second of
    // each is the tick that found it.
    EXPECT_EQ(s.log(), (std::vector<std::string>{"50: 线路噪声：1 个可疑读数未采用", "650: 线路噪声：2 个可疑读数未采用",
                                                 "1250: 线路噪声：1 个可疑读数未采用",
                                                 "2000: 线路噪声：1 个可疑读数未采用",
                                                 "2600: 线路噪声：2 个可疑读数未采用"}));
    EXPECT_EQ(s.run.session.lineQuality().damagedTotal(), 7u);
}

TEST(NoisySession, TheShareOfDamagedReadingsIsTheLastMinutes)
{
    NoisySession s;
    s.hold(600, {100, 200, 300});
    ASSERT_TRUE(s.run.session.lineQuality().damagedShare(s.run.clock.time));
    EXPECT_NEAR(*s.run.session.lineQuality().damagedShare(s.run.clock.time), 3.0 / 600, 0.0005);
    s.hold(700);
    EXPECT_EQ(s.run.session.lineQuality().damagedShare(s.run.clock.time), 0.0);
    EXPECT_EQ(s.run.session.lineQuality().damagedShare(s.run.clock.time + 2min), std::nullopt) << "nothing came";
}

TEST(NoisySession, ARealStepIsNoNoise)
{
    NoisySession s;
    s.hold(10);
    s.run.tick(recordBytes(0x10, sub::RecordKind::Measurement, 1010)); // 50 m
    s.run.tick(recordBytes(0x10, sub::RecordKind::Measurement, 1010));
    EXPECT_EQ(s.run.sink.field(Field::CurrentDepth), " 50");
    EXPECT_EQ(s.run.log.entries.size(), 0u);
    EXPECT_EQ(s.run.sink.suspects.size(), 1u) << "its first record, kept apart";
}

TEST(NoisySession, AValueRefreshedOnlyByDamagedReadingsGoesStale)
{
    NoisySession s;
    s.hold(10);
    for (int i = 0; i < 15; ++i) s.hold(1, {s.tenths});
    EXPECT_TRUE(s.run.session.stale(Field::CurrentDepth, s.run.clock.time));
    EXPECT_EQ(s.run.sink.field(Field::CurrentDepth), " 10") << "the last value trusted";
}

TEST(NoisySession, ASilenceThatEndsIsSaidWithHowLongItLasted)
{
    NoisySession s;
    s.hold(20);
    s.quiet(9); // under a second: nothing went stale
    s.hold(10);
    EXPECT_TRUE(s.run.log.entries.empty());
    s.quiet(31);
    s.hold(10);
    EXPECT_EQ(s.log(), (std::vector<std::string>{"70: 通信恢复，中断 3.2 秒"}));
}

// How long a silence lasted is written as the dive display's banner counts it and the run's
// summary adds it up (cut to a tenth, whole seconds from ten on), so that the log's line, the
// banner's last figure and the summary's total of one outage never disagree.
TEST(NoisySession, ASilenceIsCountedAsTheBannerAndTheSummaryCountIt)
{
    const struct {
        const char* name;
        std::chrono::milliseconds late; // beyond the ticks, as a busy machine's timer comes
        int quietTicks;
        const char* said;
    } cases[] = {
        {"three seconds and most of a tenth", std::chrono::milliseconds(70), 31, "通信恢复，中断 3.2 秒"},
        {"twelve seconds", std::chrono::milliseconds(60), 119, "通信恢复，中断 12 秒"},
        {"over a minute", std::chrono::milliseconds(0), 749, "通信恢复，中断 1 分 15 秒"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoisySession s;
        s.hold(20);
        const sub::TimePoint lastRecord = s.run.clock.time;
        s.run.clock.advance(c.late);
        s.quiet(c.quietTicks);
        s.hold(1);
        ASSERT_EQ(s.run.log.entries.size(), 1u);
        EXPECT_EQ(s.run.log.entries[0].text, c.said);
        const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(s.run.clock.time - lastRecord);
        EXPECT_EQ(s.run.log.entries[0].text, "通信恢复，中断 " + sub::spanText(silence)) << "as the banner writes it";
    }
}

// A replay played again from its start judges every reading as the first time did: what came
// before the rewind is no measure, and the line's counts begin again.
TEST(NoisySession, PlayedAgainFromTheStartItJudgesAsTheFirstTime)
{
    NoisySession s;
    s.hold(10, {5});
    ASSERT_EQ(s.run.session.lineQuality().damagedTotal(), 1u);
    s.run.session.startOver();
    s.run.tick(kMarker + recordBytes(0x10, sub::RecordKind::Measurement, 1010)); // 50 m: a first reading
    EXPECT_EQ(s.run.sink.field(Field::CurrentDepth), " 50");
    EXPECT_EQ(s.run.session.lineQuality().damagedTotal(), 0u);
}
