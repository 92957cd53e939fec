// The real console executable against faults on its line, over a pseudo-terminal: it must
// give a clear error and a clean end, and send nothing it was not asked to.
#include "serial/qtserialport.h"

#include "pseudoterminal.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <random>

namespace {

using Bytes = std::vector<std::uint8_t>;

QProcess* startConsole(const std::string& device)
{
    auto* console = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SUBCONSOLE_COM1", QString::fromStdString(device));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    console->setProcessEnvironment(env);
    console->start(SUBCONSOLE_EXECUTABLE, {});
    return console;
}

int errorLines(QProcess& console)
{
    return static_cast<int>(QString::fromLocal8Bit(console.readAllStandardError()).count(QString::fromUtf8("串口错误")));
}

TEST(Faults, DeviceMissingAtStart)
{
    std::unique_ptr<QProcess> console(startConsole("/dev/no-such-port-here"));
    ASSERT_TRUE(console->waitForFinished(20000));
    EXPECT_EQ(console->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console->exitCode(), 1);
    const QString err = QString::fromLocal8Bit(console->readAllStandardError());
    EXPECT_TRUE(err.contains(QString::fromUtf8("串口错误 1："))) << err.toStdString();
    EXPECT_TRUE(err.contains("/dev/no-such-port-here")) << err.toStdString();
}

TEST(Faults, DeviceHeldByAnotherProgram)
{
    Pty pty;
    ::setenv("SUBCONSOLE_COM1", pty.device().c_str(), 1);
    sub::QtSerialPort holder;
    holder.setCommPort(1);
    ASSERT_FALSE(holder.open());

    std::unique_ptr<QProcess> console(startConsole(pty.device()));
    ASSERT_TRUE(console->waitForFinished(20000));
    EXPECT_EQ(console->exitCode(), 1);
    EXPECT_EQ(errorLines(*console), 1);
    EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(200)).empty()); // nothing sent
}

TEST(Faults, HangUpMidRunEndsWithOneReport)
{
    Pty pty;
    std::unique_ptr<QProcess> console(startConsole(pty.device()));
    ASSERT_TRUE(console->waitForStarted(5000));
    EXPECT_FALSE(console->waitForFinished(1500)); // running
    pty.write({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01});
    EXPECT_FALSE(console->waitForFinished(300));
    EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(100)).empty());

    pty.hangUp();
    ASSERT_TRUE(console->waitForFinished(10000));
    EXPECT_EQ(console->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(console->exitCode(), 1);
    EXPECT_EQ(errorLines(*console), 1);
}

TEST(Faults, BurstOfRandomBytesChangesNothingItSends)
{
    Pty pty;
    std::unique_ptr<QProcess> console(startConsole(pty.device()));
    ASSERT_TRUE(console->waitForStarted(5000));
    EXPECT_FALSE(console->waitForFinished(1500));

    std::mt19937 rng(4);
    Bytes burst(4096);
    for (auto& b : burst) b = static_cast<std::uint8_t>(rng());
    // Some of it synchronised and full of records of every kind, self-test results too.
    const Bytes records{0xB3, 0x8F, 0x80, 0x10, 0x85, 0x01, 0x00, 0x10, 0x86, 0xFF, 0xFF, 0x08, 0x87, 0x00, 0x00};
    std::copy(records.begin(), records.end(), burst.begin() + 1000);
    pty.write(burst);

    EXPECT_FALSE(console->waitForFinished(1500)); // still running
    EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(100)).empty());

    pty.hangUp(); // and still answering its line
    ASSERT_TRUE(console->waitForFinished(10000));
    EXPECT_EQ(console->exitCode(), 1);
    EXPECT_EQ(errorLines(*console), 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
