// SPDX-License-Identifier: GPL-3.0-or-later
#include "sessionfixture.h"

#include <gtest/gtest.h>

namespace {

Bytes result(std::uint8_t motor, std::uint8_t id = 0x10) { return recordBytes(id, sub::RecordKind::SelfTestResult, motor); }

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::string passed(int motor) { return sub::motorPassedText(motor); }

class SelfTestTest : public testing::Test, protected SessionOnFakePort {
protected:
    void SetUp() override { tick(kMarker); }
    // The self-test button.
    void press() { session.startSelfTest(); }
};

TEST_F(SelfTestTest, PressStartsAFreshLogAndSendsOneFrame)
{
    session.beginTargetDepth();
    ASSERT_EQ(session.submitTargetDepth("12.5"), sub::CommandOutcome::Sent);
    port.writes.clear();
    press();
    EXPECT_EQ(log.text, "系统自检:");
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x00, 0x95}));
}

TEST_F(SelfTestTest, ResultsInOneTickAreLoggedInBufferOrder)
{
    press();
    tick(join({result(1), result(2)}));
    EXPECT_EQ(log.text, "系统自检:" + passed(1) + passed(2));
}

TEST_F(SelfTestTest, EachMotorIsLoggedOnceWhateverRepeats)
{
    press();
    tick(join({result(1), result(1)}));
    tick(result(1));
    tick();
    tick(result(2));
    tick();
    EXPECT_EQ(log.text, "系统自检:" + passed(1) + passed(2));
}

TEST_F(SelfTestTest, AllEightInOrderEndWithTheSystemPassed)
{
    press();
    for (std::uint8_t m = 1; m <= sub::kMotorCount; ++m) tick(result(m));
    std::string expected = "系统自检:";
    for (int m = 1; m <= sub::kMotorCount; ++m) expected += passed(m);
    expected += "系统自检成功！！";
    EXPECT_EQ(log.text, expected);
    EXPECT_TRUE(log.text.ends_with("电机8自检成功！系统自检成功！！"));
    tick();
    EXPECT_EQ(log.text, expected);
}

TEST_F(SelfTestTest, MotorEightFirstIsNoSystemPass)
{
    press();
    tick(result(8));
    EXPECT_EQ(log.text, "系统自检:" + passed(8));
    tick(result(1));
    EXPECT_EQ(log.text, "系统自检:" + passed(8) + passed(1));
}

TEST_F(SelfTestTest, MissingMotorMeansNoSystemPass)
{
    press();
    for (std::uint8_t m : {1, 2, 4, 5, 6, 7, 8}) tick(result(m));
    EXPECT_EQ(log.text.find("系统自检成功！！"), std::string::npos);
    EXPECT_TRUE(log.text.ends_with(passed(8)));

    // Motor 3 arriving last completes the set: the system passes behind its result.
    tick(result(3));
    EXPECT_TRUE(log.text.ends_with(passed(3) + "系统自检成功！！"));
}

TEST_F(SelfTestTest, RecordsThatReportNoMotorAreIgnored)
{
    press();
    tick(join({result(1, 0x11), result(0x00), result(0x09), result(0x0A), result(0x10), result(0x81)}));
    EXPECT_EQ(log.text, "系统自检:");
}

TEST_F(SelfTestTest, ResultIsOnlyReadWhereAByteBegins)
{
    press();
    tick({0x01, 0x08, 0x50, 0x1F}); // "10 85 01" at its second digit: never sent
    EXPECT_EQ(log.text, "系统自检:");
}

TEST_F(SelfTestTest, ResultSplitAcrossTicksIsLoggedWhenWhole)
{
    press();
    tick({0x10, 0x85});
    EXPECT_EQ(log.text, "系统自检:");
    tick({0x03, 0x00});
    EXPECT_EQ(log.text, "系统自检:" + passed(3));
}

TEST_F(SelfTestTest, ResultsWithoutAPressAreStillShown)
{
    tick(result(5));
    EXPECT_EQ(log.text, passed(5));
}

TEST_F(SelfTestTest, SecondPressDoesNotCountTheFirstSelfTestsResults)
{
    press();
    tick(join({result(1), result(2)}));
    press();
    tick();
    tick();
    EXPECT_EQ(log.text, "系统自检:");

    // The vehicle answers the new command: only what arrives now is counted.
    tick(result(2));
    EXPECT_EQ(log.text, "系统自检:" + passed(2));
}

// Motors 3 and 6 do not answer: five seconds after the command they are named, and the
// self-test has failed; motor 8's line does not say the system passed.
TEST_F(SelfTestTest, MotorsThatDoNotAnswerInFiveSecondsAreNamedAndTheSystemFails)
{
    press();
    tick();
    for (const int motor : {1, 2, 4, 5, 7, 8}) tick(result(static_cast<std::uint8_t>(motor)));
    const std::string answered = "系统自检:" + passed(1) + passed(2) + passed(4) + passed(5) + passed(7) + passed(8);
    for (int t = 0; t < 60 && log.text == answered; ++t) tick(); // a tick every 100 ms
    EXPECT_EQ(log.text, answered + "电机3自检无应答电机6自检无应答系统自检失败！！（电机3、电机6无应答）");
    EXPECT_EQ(log.entries.back().at.sinceStart - log.entries.front().at.sinceStart, sub::SelfTestResults::kAnswerWait);

    // A late answer is the success it is, marked late; no system success follows the failure,
    // and the verdict comes again behind the late answers, once for the tick that brought them.
    const std::size_t before = log.entries.size();
    tick(result(3));
    tick(join({result(6), result(6)}));
    tick(result(6));
    ASSERT_EQ(log.entries.size(), before + 4);
    const std::vector<std::string> after = {"电机3自检成功！（应答迟到）", "系统自检失败！！（电机3应答迟到，电机6无应答）",
                                            "电机6自检成功！（应答迟到）", "系统自检失败！！（电机3、电机6应答迟到）"};
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(log.entries[before + i].text, after[i]);
    EXPECT_EQ(log.text.find(std::string(sub::kSystemPassed)), std::string::npos);
}

// However many late answers a tick brings, the last self-test line is the verdict that names them.
TEST_F(SelfTestTest, LateAnswersInOneTickAreFollowedByOneVerdict)
{
    press();
    for (int t = 0; t < 51; ++t) tick();
    ASSERT_TRUE(log.text.ends_with("系统自检失败！！（电机1、电机2、电机3、电机4、电机5、电机6、电机7、电机8无应答）")) << log.text;
    tick(join({result(8), result(3), result(1)}));
    EXPECT_EQ(log.entries.back().text, "系统自检失败！！（电机1、电机3、电机8应答迟到，电机2、电机4、电机5、电机6、电机7无应答）");
    EXPECT_EQ(log.entries[log.entries.size() - 2].text, "电机1自检成功！（应答迟到）");
    for (int t = 0; t < 100; ++t) tick();
    EXPECT_EQ(log.entries.back().text, "系统自检失败！！（电机1、电机3、电机8应答迟到，电机2、电机4、电机5、电机6、电机7无应答）");
}

TEST_F(SelfTestTest, AllEightWithinTheWaitAreNoFailureAndASecondPressWaitsAfresh)
{
    press();
    for (int motor = 1; motor <= 8; ++motor) tick(result(static_cast<std::uint8_t>(motor)));
    for (int t = 0; t < 100; ++t) tick();
    EXPECT_TRUE(log.text.ends_with(passed(8) + "系统自检成功！！")) << log.text;
    EXPECT_EQ(log.text.find("无应答"), std::string::npos);

    // Pressed again four seconds into a wait: the wait starts over.
    press();
    for (int t = 0; t < 40; ++t) tick();
    press();
    for (int t = 0; t < 45; ++t) tick();
    EXPECT_EQ(log.text, "系统自检:");
    for (int t = 0; t < 5; ++t) tick();
    EXPECT_TRUE(log.text.ends_with("电机8自检无应答系统自检失败！！（电机1、电机2、电机3、电机4、电机5、电机6、电机7、电机8无应答）"))
        << log.text;
}

TEST_F(SelfTestTest, ResultsWithoutAPressWaitForNothing)
{
    tick(result(5));
    for (int t = 0; t < 100; ++t) tick();
    EXPECT_EQ(log.text, passed(5));
}

// The line away and back: the results of the new connection count from its first marker,
// for a press before the break and for one while the stream waits for the marker.
TEST_F(SelfTestTest, AfterABreakResultsCountFromTheNewConnectionsMarker)
{
    session.reconnectWhenLost();
    tick(Bytes(40, 0x00));
    press();
    reconnectWith(result(1)); // where no marker has placed it: perhaps the end of a motor's record
    tick(kMarker + result(2));
    EXPECT_EQ(log.text, "系统自检:串口已断开，正在重新连接…串口已重新连接" + passed(2));

    reconnectWith(Bytes{0x10, 0x85});
    press();
    tick(Bytes{0x03, 0x00} + kMarker + result(3));
    EXPECT_EQ(log.text, "系统自检:" + passed(3));
}

TEST_F(SelfTestTest, MarkFollowsTheBufferThroughTheCap)
{
    tick(Bytes(1010, 0x00)); // 1013 bytes
    press();
    tick(Bytes(8, 0x00)); // 1021
    tick(join({result(4), Bytes(4, 0x00)})); // over the cap: the result is scanned, then cut
    EXPECT_EQ(log.text, "系统自检:" + passed(4));
    ASSERT_EQ(stream().buffer().size(), sub::StreamDecoder::kCapTail);
    tick(result(6));
    EXPECT_EQ(log.text, "系统自检:" + passed(4) + passed(6));
}

} // namespace
