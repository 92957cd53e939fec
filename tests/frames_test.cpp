#include "serial/commandlink.h"
#include "serial/frames.h"
#include "serial/hextext.h"

#include "fakeport.h"

#include <gtest/gtest.h>

using Bytes = std::vector<std::uint8_t>;

struct FrameCase {
    const char* hex;
    Bytes frame;
};

class ChecksummedFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(ChecksummedFrame, AppendsTheSumOfBytesTwoToSix)
{
    EXPECT_EQ(sub::checksummedFrame(GetParam().hex), GetParam().frame) << GetParam().hex;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ChecksummedFrame,
    testing::Values(
        FrameCase{"B38F1080050000", {0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x00, 0x95}},
        FrameCase{"B38F108006FA00", {0xB3, 0x8F, 0x10, 0x80, 0x06, 0xFA, 0x00, 0x90}}, // 0x190 keeps 90
        FrameCase{"B38F108006B004", {0xB3, 0x8F, 0x10, 0x80, 0x06, 0xB0, 0x04, 0x4A}},
        // An odd last character is ignored.
        FrameCase{"B38F10800500007", {0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x00, 0x95}},
        // Bytes past the seventh are sent but not summed; the sum still follows the last.
        FrameCase{"B38F108005000011", {0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x00, 0x11, 0x95}},
        // Twelve characters: the checksum stands in byte 6's place and sums bytes 2 to 5.
        FrameCase{"B38F10800501", {0xB3, 0x8F, 0x10, 0x80, 0x05, 0x01, 0x96}},
        FrameCase{"B38F108005011", {0xB3, 0x8F, 0x10, 0x80, 0x05, 0x01, 0x96}},
        // A pair that is not two hex digits reads its leading hex digits: G1 is 0, 1G is 1.
        FrameCase{"B38F1080G11G", {0xB3, 0x8F, 0x10, 0x80, 0x00, 0x01, 0x91}},
        FrameCase{"B38F10800500", {0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x95}},
        // Too short to hold byte 6: no frame at all.
        FrameCase{"B38F108005", {}},
        FrameCase{"", {}}));

TEST(RawFrame, WritesThePairsWithoutChecksum)
{
    EXPECT_EQ(sub::rawFrame("B38F"), (Bytes{0xB3, 0x8F}));
    EXPECT_EQ(sub::rawFrame("B38F1"), (Bytes{0xB3, 0x8F}));
    EXPECT_EQ(sub::rawFrame("B"), Bytes{});
}

TEST(HexText, WritesEveryByteAsTwoUpperCaseDigits)
{
    std::string text = "AB";
    const Bytes bytes{0x05, 0x0A, 0xFF, 0x00};
    sub::appendHex(text, bytes);
    EXPECT_EQ(text, "AB050AFF00");
}

TEST(TargetDepthCommand, CarriesTheDepthValueLowByteFirst)
{
    EXPECT_EQ(sub::targetDepthCommand(250), "B38F108006FA00");
    EXPECT_EQ(sub::targetDepthCommand(1200), "B38F108006B004");
    EXPECT_EQ(sub::targetDepthCommand(0), "B38F1080060000");
    EXPECT_EQ(sub::targetDepthCommand(24), "B38F1080061800");
}

class CommandLinkTest : public testing::Test {
protected:
    FakePort port;
    std::vector<std::chrono::milliseconds> pauses;
    sub::CommandLink link{port, [this](std::chrono::milliseconds d) { pauses.push_back(d); }};
};

TEST_F(CommandLinkTest, WritesEachFrameInOneWriteThenPauses)
{
    link.sendhexH(sub::kSelfTestCommand);
    link.sendhexH("B38F108006FA00");
    ASSERT_EQ(port.writes.size(), 2u);
    EXPECT_EQ(port.writes[0], (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x00, 0x95}));
    EXPECT_EQ(port.writes[1], (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x06, 0xFA, 0x00, 0x90}));
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300), std::chrono::milliseconds(300)}));
}

TEST_F(CommandLinkTest, SendhexWritesTheBytesUnchanged)
{
    link.sendhex("B38F");
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], (Bytes{0xB3, 0x8F}));
}

TEST_F(CommandLinkTest, TextTooShortForAFrameWritesNothing)
{
    link.sendhexH("B38F108005");
    link.sendhex("B");
    EXPECT_TRUE(port.writes.empty());
    EXPECT_TRUE(pauses.empty());
}

TEST(CommandLinkPause, HoldsTheCallingThreadForThreeHundredMilliseconds)
{
    FakePort port;
    sub::CommandLink link{port};
    const auto start = std::chrono::steady_clock::now();
    link.sendhexH(sub::kSelfTestCommand);
    // A lower bound only: the pause must not be shorter, however loaded the machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}
