// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/commandframe.h"
#include "serial/pacedsender.h"
#include "serial/hextext.h"

#include "fakeport.h"

#include <gtest/gtest.h>

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const sub::CommandFrame& frame) { return {frame.begin(), frame.end()}; }

TEST(CommandFrame, HeadCodePayloadLowByteFirstAndChecksum)
{
    const struct {
        const char* name;
        sub::CommandFrame frame;
        Bytes expected;
    } cases[] = {
        {"self-test", sub::selfTestFrame(), {0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x00, 0x95}},
        // The sum 0x190 keeps its low 8 bits.
        {"12.5 m", sub::targetDepthFrame(250), {0xB3, 0x8F, 0x10, 0x80, 0x06, 0xFA, 0x00, 0x90}},
        {"60 m", sub::targetDepthFrame(1200), {0xB3, 0x8F, 0x10, 0x80, 0x06, 0xB0, 0x04, 0x4A}},
        {"surface", sub::targetDepthFrame(0), {0xB3, 0x8F, 0x10, 0x80, 0x06, 0x00, 0x00, 0x96}},
        {"1.2 m", sub::targetDepthFrame(24), {0xB3, 0x8F, 0x10, 0x80, 0x06, 0x18, 0x00, 0xAE}},
        {"12 m", sub::targetDepthFrame(240), {0xB3, 0x8F, 0x10, 0x80, 0x06, 0xF0, 0x00, 0x86}},
    };
    for (const auto& c : cases) EXPECT_EQ(bytesOf(c.frame), c.expected) << c.name;
}

TEST(CommandFrame, ChecksumLeavesOutTheFirstTwoHeadBytes)
{
    const std::uint8_t seven[] = {0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(sub::frameChecksum(seven), 0x0F);
}

TEST(HexText, WritesEveryByteAsTwoUpperCaseDigits)
{
    const Bytes bytes{0x05, 0x0A, 0xFF, 0x00};
    EXPECT_EQ(sub::hexText(bytes), "050AFF00");
}

class PacedSenderTest : public testing::Test {
protected:
    FakePort port;
    std::vector<std::chrono::milliseconds> pauses;
    sub::PacedSender sender{port, [this](std::chrono::milliseconds d) { pauses.push_back(d); }};
};

TEST_F(PacedSenderTest, WritesEachFrameInOneWriteThenPauses)
{
    sender.send(sub::selfTestFrame());
    sender.send(sub::targetDepthFrame(250));
    ASSERT_EQ(port.writes.size(), 2u);
    EXPECT_EQ(port.writes[0], (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x00, 0x95}));
    EXPECT_EQ(port.writes[1], (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x06, 0xFA, 0x00, 0x90}));
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300), std::chrono::milliseconds(300)}));
}

TEST(PacedSenderPause, HoldsTheCallingThreadForThreeHundredMilliseconds)
{
    FakePort port;
    sub::PacedSender sender{port};
    const auto start = std::chrono::steady_clock::now();
    sender.send(sub::selfTestFrame());
    // A lower bound only: the pause must not be shorter, however loaded the machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}
