// SPDX-License-Identifier: GPL-3.0-or-later
// The console whole against the simulated vehicle over a real pseudo-terminal: the real
// windows and the real QSerialPort backend in this process, subsim as its own process.
#include "endtoend.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

// Decodes the literal as UTF-8 explicitly, so the Chinese text compares correctly with what the
// windows show.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

using Console = ConsoleOnSimulator;

// Joins one success message per motor, in the order given and with no separator: {1, 2} gives
// "电机1自检成功！电机2自检成功！". Callers compare the whole log with it, so the order matters.
std::string passedMotors(std::initializer_list<int> motors)
{
    std::string s;
    for (int m : motors) s += "电机" + std::to_string(m) + "自检成功！";
    return s;
}

TEST(EndToEnd, FieldsShowTheVehicleAtRestWithinTwoSeconds)
{
    // Declared before the console, so it is destroyed after it: the console goes first, while its
    // line still exists.
    Simulator sim({});
    ASSERT_FALSE(sim.device().isEmpty());
    Console console(sim);
    ASSERT_TRUE(console.loaded);
    EXPECT_TRUE(waitFor([&] { return console.atRest(); }, 2000))
        << console.field(sub::Field::CurrentDepth).toStdString() << " / " << console.field(sub::Field::TargetDepth).toStdString() << " / "
        << console.field(sub::Field::Motor1).toStdString();
    EXPECT_EQ(console.log(), console.portLine); // the status log names the port, and only that
}

TEST(EndToEnd, TargetDepthEnteredInTheDialogReachesTheVehicle)
{
    Simulator sim({});
    Console console(sim);
    // Starting from rest makes the later changes attributable to the command.
    ASSERT_TRUE(waitFor([&] { return console.atRest(); }, 2000));

    console.setTargetDepth("12.5");

    // 12.5 m travels as 250 (0x00FA, steps of 0.05 m), low byte first. The checksum is
    // 10+80+06+FA+00 = 0x190, of which the low byte 90 is kept.
    EXPECT_TRUE(waitFor([&] { return sim.log().contains("B38F108006FA0090 target depth 12.5 m"); }, 2000))
        << sim.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return console.field(sub::Field::TargetDepth) == "12.5"; }, 2000));
    EXPECT_TRUE(waitFor([&] { return console.field(sub::Field::CurrentDepth).toDouble() >= 0.5; }, 3000)) << console.field(sub::Field::CurrentDepth).toStdString();
    EXPECT_GT(console.field(sub::Field::Motor1).chopped(1).toDouble(), 0); // diving: the motors push
    EXPECT_EQ(console.logAfterThePort(), u("    设定目标深度:12.5米"));
}

TEST(EndToEnd, SelfTestWithAFailingMotorNamesItAndFailsTheSystem)
{
    Simulator sim({"--fail", "3"});
    Console console(sim);
    ASSERT_TRUE(waitFor([&] { return console.atRest(); }, 2000));
    console.press("Command2");
    const QString answered = u("系统自检:") + QString::fromStdString(passedMotors({1, 2, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(waitFor([&] { return console.log() == answered; }, 3000)) << console.log().toStdString();
    // Five seconds after the command, the motor that did not answer is named.
    EXPECT_TRUE(waitFor([&] { return console.log() != answered; }, 4000));
    EXPECT_EQ(console.log(), answered + u("电机3自检无应答系统自检失败！！（电机3无应答）"));
    EXPECT_TRUE(sim.log().contains("B38F108005000095 self-test"));
}

TEST(EndToEnd, FullSelfTestPassesTheSystem)
{
    Simulator sim({"--chunk"});
    Console console(sim);
    ASSERT_TRUE(waitFor([&] { return console.atRest(); }, 2000));
    console.press("Command2");
    const QString expected =
        u("系统自检:") + QString::fromStdString(passedMotors({1, 2, 3, 4, 5, 6, 7, 8})) + u("系统自检成功！！");
    // With all eight answers in, the verdict must come within three seconds, without the
    // five-second wait a silent motor causes.
    EXPECT_TRUE(waitFor([&] { return console.log() == expected; }, 3000)) << console.log().toStdString();
}

TEST(EndToEnd, NoisyLineStillShowsTheVehicleMostOfTheTime)
{
    Simulator sim({"--noise", "0.01", "--chunk"});
    Console console(sim);
    ASSERT_TRUE(console.loaded);
    // qWait keeps the event loop running, so the console goes on reading its port between samples.
    QTest::qWait(1500);
    int atRest = 0, samples = 0;
    for (; samples < 40; ++samples) {
        QTest::qWait(100);
        atRest += console.atRest();
    }
    // Samples stands at 40 after the loop, so at least 20 must be at rest; single misses are
    // tolerated.
    EXPECT_GE(atRest, samples / 2) << atRest << " of " << samples;
    std::cout << "noisy line: at rest in " << atRest << " of " << samples << " samples\n";
}

TEST(EndToEnd, HangUpEndsTheConsoleWithTheError)
{
    Simulator sim({"--hangup-after", "1.5"});
    // Run as its own process here, since the test needs its exit status and stderr.
    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SUBCONSOLE_COM1", sim.device());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console.setProcessEnvironment(env);
    console.start(SUBCONSOLE_EXECUTABLE, {});
    ASSERT_TRUE(console.waitForStarted(5000));
    ASSERT_TRUE(console.waitForFinished(15000));
    // Rules out a crash, which could also leave a nonzero code.
    EXPECT_EQ(console.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(console.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(console.readAllStandardError());
    EXPECT_EQ(err.count(u("串口错误")), 1) << err.toStdString();
}

} // namespace
