// SPDX-License-Identifier: GPL-3.0-or-later
#include "serial/commandframe.h"
#include "serial/pacedsender.h"
#include "serial/hextext.h"
#include "serial/porterror.h"

#include "fakeport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using Bytes = std::vector<std::uint8_t>;

// A vector of the same type as the expected bytes, so that the two can be compared and printed
// directly.
Bytes bytesOf(const sub::CommandFrame& frame) { return {frame.begin(), frame.end()}; }

TEST(CommandFrame, HeadCodePayloadLowByteFirstAndChecksum)
{
    // The depth argument counts steps of 5 cm: 12.5 m is 250, or 0xFA, and 60 m is 1200, or
    // 0x04B0, sent as B0 04. The checksum adds the five bytes from 0x10 on; for 12.5 m, 0x10 +
    // 0x80 + 0x06 + 0xFA + 0x00 is 0x190, which leaves 0x90.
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
    // 1 + 2 + 3 + 4 + 5 is 15, or 0x0F. With the two 0xFF counted as well, the sum would be 0x20D
    // and the result 0x0D.
    const std::uint8_t seven[] = {0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(sub::frameChecksum(seven), 0x0F);
}

TEST(HexText, WritesEveryByteAsTwoUpperCaseDigits)
{
    // 0x05 and 0x00 would show a dropped leading zero, 0x0A and 0xFF a lower-case digit.
    const Bytes bytes{0x05, 0x0A, 0xFF, 0x00};
    EXPECT_EQ(sub::hexText(bytes), "050AFF00");
}

class PacedSenderTest : public testing::Test {
protected:
    FakePort port;
    std::vector<std::chrono::milliseconds> pauses;
    // The pause is replaced by one that notes its length and returns at once, so these tests do
    // not wait. The sender uses port and pauses, so it is declared after them and destroyed before
    // them.
    sub::PacedSender sender{port, [this](std::chrono::milliseconds d) { pauses.push_back(d); }};
};

TEST_F(PacedSenderTest, WritesEachFrameInOneWriteThenPauses)
{
    sender.send(sub::selfTestFrame());
    sender.send(sub::targetDepthFrame(250));
    ASSERT_EQ(port.writes.size(), 2u);
    EXPECT_EQ(port.writes[0], (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x00, 0x95}));
    EXPECT_EQ(port.writes[1], (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x06, 0xFA, 0x00, 0x90}));
    // Two frames give two pauses: the last frame is followed by one too, which keeps its distance
    // from whatever is sent next.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300), std::chrono::milliseconds(300)}));
}

TEST(PacedSenderPause, HoldsTheCallingThreadForThreeHundredMilliseconds)
{
    FakePort port;
    // Without a second argument the sender uses its own pause, the one that really waits.
    sub::PacedSender sender{port};
    const auto start = std::chrono::steady_clock::now();
    sender.send(sub::selfTestFrame());
    // A lower bound only: the pause must not be shorter, however loaded the machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

// A user refused a device is told to join its group only where that is what they lack.
TEST(PortError, TheDevicesGroupIsNamedOnlyWhereTheUserLacksIt)
{
    constexpr gid_t dialout = 20, user = 1000, plugdev = 46;
    // The group is lacking when joining it would grant both reading and writing that the user does
    // not have. With 0664 others can read but not write, so it is lacking; with 0640 the group
    // itself cannot write, so joining would not help.
    const struct {
        const char* name;
        mode_t mode;
        std::vector<gid_t> groups; // the effective group and the supplementary ones
        bool lacks;
    } cases[] = {
        {"a serial device, the user in other groups", 0660, {user, plugdev}, true},
        {"in its group by a supplementary group", 0660, {user, dialout}, false},
        {"its group the user's effective one", 0660, {dialout}, false},
        {"others may read but not write", 0664, {user}, true},
        {"open to all", 0666, {user}, false},
        {"its group may only read", 0640, {user}, false},
        {"its owner's alone", 0600, {user}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(sub::lacksDeviceGroup(dialout, S_IFCHR | c.mode, c.groups), c.lacks) << c.name;
}

TEST(PortError, TheHintNamesTheDevicesGroupAndTheCommand)
{
    const group* dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || !dialout) GTEST_SKIP() << "needs root, to give a file a group it is not in";
    // The process id keeps test runs side by side from using the same file.
    const std::string device = testing::TempDir() + "subconsole-group-hint-" + std::to_string(::getpid());
    std::ofstream{device};
    ASSERT_EQ(::chown(device.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
    const std::string hint = sub::deviceGroupHint(device);
    // Once the file is open to all, its group no longer matters, and the hint has to be empty.
    ASSERT_EQ(::chmod(device.c_str(), 0666), 0);
    const std::string none = sub::deviceGroupHint(device);
    // Removed before the comparisons, so the file is gone even when they fail.
    std::filesystem::remove(device);
    EXPECT_EQ(hint, "：用户不在 dialout 组中（sudo usermod -aG dialout $USER，然后重新登录）");
    EXPECT_EQ(none, "");
}
