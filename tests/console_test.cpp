// SPDX-License-Identifier: GPL-3.0-or-later
// The console on a fake port and the run's fake clock: the timer, the port's opening and its
// failure. The test says when a tick is due, as the timer would.
#include "ui/console.h"
#include "ui/stalecue.h"

#include "runonfakeport.h"
#include "telemetry/fieldtable.h"
#include "windowsfixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The console whole on a fake port and a fake clock.
class ConsoleOnFakePort : public testing::Test, protected RunOnFakePort {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(console.start("/dev/ttyS0"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    }
    sub::MainWindow& window() { return console.window(); }
    QTimer* pollTimer() { return window().findChild<QTimer*>("Timer1"); }
    // The timer fires, 100 ms after the last time.
    void tick() { ticks(); }

    sub::Console console{run};
};

TEST_F(ConsoleOnFakePort, StartUpOpensPortOneWithEveryFieldEmpty)
{
    EXPECT_EQ(port.openedDevice, "/dev/ttyS0");
    EXPECT_TRUE(port.opened);
    EXPECT_TRUE(pollTimer()->isActive());
    EXPECT_EQ(pollTimer()->interval(), 100);
    for (const sub::FieldRow& row : sub::kFieldTable) {
        auto* line = window().findChild<QLineEdit*>(QString::fromUtf8(row.control.data(), qsizetype(row.control.size())));
        ASSERT_NE(line, nullptr) << row.control;
        EXPECT_TRUE(line->text().isEmpty()) << row.control;
    }
    tick();
    tick();
    EXPECT_TRUE(window().findChild<sub::StatusLogField*>("Text11")->logText().isEmpty());
    EXPECT_EQ(port.reads, 2);
    EXPECT_EQ(QApplication::focusWidget(), button(&window(), "Command1"));
}

TEST_F(ConsoleOnFakePort, TheTimerReadsThePortAndTicksTheRun)
{
    port.feed({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01});
    QSignalSpy fired(pollTimer(), &QTimer::timeout);
    ASSERT_TRUE(fired.wait(1000));
    EXPECT_EQ(window().findChild<QLineEdit*>("Text1")->text(), " 14.5");
}

TEST_F(ConsoleOnFakePort, PortFailureIsReportedAndEndsTheProgram)
{
    pollTimer()->stop(); // the test's ticks only
    QTimer::singleShot(0, &window(), [this] {
        port.fail({9, "Resource error"});
        tick();
    });
    EXPECT_EQ(QApplication::exec(), 1);
    EXPECT_FALSE(pollTimer()->isActive());
    EXPECT_FALSE(run.running());
}

TEST_F(ConsoleOnFakePort, UnderReconnectAPortFailureGreysEveryFieldAtOnceAndEndsNothing)
{
    pollTimer()->stop();
    run.reconnectWhenLost();
    port.feed({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01});
    tick();
    port.openError = sub::PortError{1, "No such file or directory"}; // and not back yet
    port.fail({9, "Resource error"});
    tick();
    EXPECT_TRUE(run.running()); // nothing ended the run
    // Greyed in that tick, well before the second a silent line takes.
    EXPECT_EQ(window().findChild<QLineEdit*>("Text1")->accessibleDescription(),
              QString::fromUtf8(sub::kStaleDescription));
    EXPECT_EQ(window().findChild<sub::StatusLogField*>("Text11")->logText(), QString::fromUtf8("串口已断开，正在重新连接…"));
}

// The tick's own read finds the line gone (a bridge that closed, an adapter pulled): the
// values grey in that very tick, as of its time.
TEST_F(ConsoleOnFakePort, ALineFoundGoneByTheTicksReadGreysInThatTick)
{
    pollTimer()->stop();
    run.reconnectWhenLost();
    port.feed({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01});
    tick();
    port.openError = sub::PortError{1, "No such file or directory"};
    port.failOnRead = sub::PortError{9, "Resource error"};
    tick();
    EXPECT_EQ(window().findChild<QLineEdit*>("Text1")->accessibleDescription(),
              QString::fromUtf8(sub::kStaleDescription));
}

// A hang-up or an unplugged adapter: the values that were fresh a moment ago grey at once,
// as the error is reported, not a second later (the timer has stopped by then).
TEST_F(ConsoleOnFakePort, ALostLineGreysEveryValueAtOnce)
{
    pollTimer()->stop();
    port.feed({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01, 0x01, 0x87, 0x84, 0x03});
    tick();
    auto* depth = window().findChild<QLineEdit*>("Text1");
    const QColor live = depth->palette().color(QPalette::Text);
    QTimer::singleShot(0, &window(), [this] {
        port.fail({9, "Resource error"});
        tick();
    });
    EXPECT_EQ(QApplication::exec(), 1);
    for (const char* name : {"Text1", "Text3"}) {
        auto* field = window().findChild<QLineEdit*>(name);
        EXPECT_EQ(field->accessibleDescription(), u("超过1秒未更新")) << name;
        EXPECT_NE(field->palette().color(QPalette::Text), live) << name;
    }
    EXPECT_EQ(window().findChild<QLineEdit*>("Text2")->accessibleDescription(), ""); // never had a value
}

} // namespace
