// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandreader.h"
#include "selftestanswers.h"
#include "vehicle.h"

#include "serial/commandframe.h"
#include "telemetry/numberforms.h"

#include "sessionfixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using subsim::Command;
using subsim::CommandReader;

// Turns hex digits into bytes two at a time, so "0011" gives 0x00, 0x11. The loop needs both
// digits of a pair, so an odd last digit is dropped; a pair that is not hex makes std::stoi throw.
Bytes bytesOf(const char* hex)
{
    Bytes out;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) out.push_back(std::uint8_t(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

TEST(SimulatorCommands, AcceptsTheConsolesFrames)
{
    CommandReader reader;
    // Two whole frames in one read. The payload goes low byte first, so FA 00 is 250. The last
    // byte is the low byte of the sum after B3 8F: 10+80+06+FA+00 is 190 in hex, hence 90.
    const auto r = reader.feed(bytesOf("B38F108006FA0090B38F108005000095"));
    ASSERT_EQ(r.commands.size(), 2u);
    EXPECT_TRUE(r.commands[0].accepted);
    EXPECT_EQ(r.commands[0].code, sub::CommandCode::TargetDepth);
    EXPECT_EQ(r.commands[0].payload, 250);
    EXPECT_TRUE(r.commands[1].accepted);
    EXPECT_EQ(r.commands[1].code, sub::CommandCode::SelfTest);
    EXPECT_TRUE(r.stray.empty());
}

// The first code the vehicle does not know, in a frame whose checksum is right.
std::vector<std::uint8_t> unknownCommand()
{
    // The search ends only because some one-byte code is unknown: code would wrap from 255 to 0
    // and go round again.
    std::uint8_t code = 0;
    while (sub::commandCodeOf(code)) ++code;
    std::vector<std::uint8_t> frame{0xB3, 0x8F, 0x10, 0x80, code, 0x00, 0x00};
    // The checksum must be right here, or the reader would refuse the frame for that and the
    // unknown code would go untested.
    frame.push_back(sub::frameChecksum(std::span<const std::uint8_t, 7>(frame.data(), 7)));
    return frame;
}

TEST(SimulatorCommands, RefusesABadChecksumOrUnknownCode)
{
    CommandReader reader;
    // The good frame for 250 with 91 in place of 90. The frame behind it shows that the reader
    // finds its place again after a refusal.
    std::vector<std::uint8_t> bytes = bytesOf("B38F108006FA0091");
    const std::vector<std::uint8_t> unknown = unknownCommand();
    bytes.insert(bytes.end(), unknown.begin(), unknown.end());
    const auto r = reader.feed(bytes);
    ASSERT_EQ(r.commands.size(), 2u);
    EXPECT_FALSE(r.commands[0].accepted);
    EXPECT_EQ(r.commands[0].reason, "bad checksum");
    EXPECT_FALSE(r.commands[1].accepted);
    EXPECT_EQ(r.commands[1].reason, "unknown command");
}

TEST(SimulatorCommands, FrameSplitAcrossReadsAndStrayBytes)
{
    CommandReader reader;
    // The stray bytes come out at once, while the three that begin a frame are held for the next
    // read.
    auto r = reader.feed(bytesOf("0011B38F10"));
    EXPECT_TRUE(r.commands.empty());
    EXPECT_EQ(r.stray, bytesOf("0011"));
    // Three bytes held and four more make seven, one short of a frame.
    r = reader.feed(bytesOf("80060000"));
    EXPECT_TRUE(r.commands.empty());
    r = reader.feed(bytesOf("96"));
    ASSERT_EQ(r.commands.size(), 1u);
    EXPECT_TRUE(r.commands[0].accepted);
    EXPECT_EQ(r.commands[0].payload, 0);
}

// What the console shows for the vehicle's state, from the model's own numbers.
std::string shown(double value, bool spaced)
{
    // Rounded, not cut off: a binary fraction can land just under a whole hundredth.
    const auto hundredths = static_cast<std::int64_t>(std::llround(value * 100));
    return spaced ? sub::spacedNumber(hundredths) : sub::plainNumber(hundredths);
}

TEST(SimulatorStream, RoundTripsThroughTheConsolesDecoder)
{
    subsim::Vehicle vehicle;
    // One vehicle takes all the targets in turn. Forty steps of 0.1 s at half a metre a second
    // cover at most 2 m, so 250 and 1200 are still being approached when the next target comes,
    // and 17 calls for a climb.
    for (int depthValue : {0, 250, 1200, 17}) {
        vehicle.setTargetDepthValue(depthValue);
        for (int step = 0; step < 40; ++step) {
            vehicle.step(0.1);
            // A new console for each frame, so no field can pass on a value left from the frame
            // before.
            SessionOnFakePort console;
            console.tick(vehicle.frame());
            const RecordingSink& display = console.sink;
            SCOPED_TRACE(testing::Message() << "target " << vehicle.target() << " depth " << vehicle.depth());
            EXPECT_EQ(display.field(sub::Field::CurrentDepth), shown(vehicle.depth(), true));
            EXPECT_EQ(display.field(sub::Field::TargetDepth), shown(vehicle.target(), false));
            for (int m = 1; m <= sub::kMotorCount; ++m) EXPECT_EQ(display.field(sub::motorField(m)), shown(vehicle.motor(m), true) + "%") << m;
        }
    }
}

TEST(SimulatorVehicle, DivesAtHalfAMetreASecondAndSettles)
{
    subsim::Vehicle vehicle;
    vehicle.setTargetDepthValue(40); // 2 m
    vehicle.step(1.0);
    EXPECT_DOUBLE_EQ(vehicle.depth(), 0.5);
    EXPECT_GT(vehicle.motor(1), 0);
    // Only 1.5 m remain, 3 s of diving; a step of 10 s must stop at the target, not run on to 5.5
    // m.
    vehicle.step(10.0);
    EXPECT_DOUBLE_EQ(vehicle.depth(), 2.0);
    for (int m = 1; m <= sub::kMotorCount; ++m) EXPECT_EQ(vehicle.motor(m), 0) << m;
}

TEST(SimulatorSelfTest, AnswersMotorByMotorLeavingOutTheFailing)
{
    // Motor 3 is the failing one. Each call to due() gives the answers that have fallen due since
    // the call before, so the times must rise.
    subsim::SelfTestAnswers test({3});
    test.start(10.0);
    EXPECT_TRUE(test.due(10.4).empty());
    EXPECT_EQ(test.due(10.5), bytesOf("10850100"));
    EXPECT_EQ(test.due(10.75), bytesOf("10850200"));  // motor 3 left out
    // A late call catches up: motors 4 to 8 come together, four bytes each.
    EXPECT_EQ(test.due(11.5), bytesOf("1085040010850500108506001085070010850800"));
    EXPECT_TRUE(test.due(20).empty());
}

} // namespace
