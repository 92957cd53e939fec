// SPDX-License-Identifier: GPL-3.0-or-later
// The console on a fake port and the run's fake clock: the timer, the port's opening and its
// failure. The test says when a tick is due, as the timer would.
#include "ui/console.h"
#include "ui/porterrorreport.h"
#include "ui/readonlyfield.h"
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

// Every field empty; the status log's first line and the window's description (what a screen
// reader says of it) name the port, for a pilot who started the console from the menu.
TEST_F(ConsoleOnFakePort, StartUpOpensPortOneWithEveryFieldEmptyAndSaysWhichPort)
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
    EXPECT_EQ(window().findChild<sub::StatusLogField*>("Text11")->logText(), QString::fromUtf8("串口：/dev/ttyS0"));
    EXPECT_EQ(window().accessibleDescription(), QString::fromUtf8("串口：/dev/ttyS0"));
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
    EXPECT_EQ(window().findChild<sub::StatusLogField*>("Text11")->logText(),
              QString::fromUtf8("串口：/dev/ttyS0串口已断开，正在重新连接…"));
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

// The timer's step shows what its ticks brought at its end: a reading damaged on the line is
// marked then too, the value received said, as when the window is ticked alone.
TEST_F(ConsoleOnFakePort, TheTimerMarksADamagedReading)
{
    pollTimer()->stop();
    const auto step = [this] {
        clock.advance(std::chrono::milliseconds(100));
        console.timerFired();
    };
    port.feed({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01});
    step();
    port.feed({0x10, 0x87, 0xCB, 0x66});
    step();
    auto* depth = qobject_cast<sub::ReadOnlyField*>(window().findChild<QLineEdit*>("Text1"));
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->text(), " 14.5");
    EXPECT_TRUE(depth->marked());
    EXPECT_EQ(depth->accessibleDescription(), u("收到可疑读数 1315.25 米，未采用"));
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

namespace {

// Started from the menu on a port that cannot be opened: the device chosen instead is opened,
// said, and kept for the next start; "退出" (nothing chosen) ends it as before.
class ConsoleOfferingPorts : public testing::Test, protected RunOnFakePort {
protected:
    sub::Console console{run};
    std::vector<std::string> offeredFor, kept;
};

TEST_F(ConsoleOfferingPorts, TheDeviceChosenIsOpenedSaidAndKept)
{
    port.openError = sub::PortError{1, "没有这个串口设备：No such file or directory (/dev/ttyS0)"};
    console.portOffer.choose = [this](const sub::PortError& error) -> std::optional<std::string> {
        offeredFor.push_back(error.text);
        if (offeredFor.size() == 1) return "/dev/ttyUSB7"; // missing too
        port.openError.reset();
        return "/dev/ttyACM0";
    };
    console.portOffer.opened = [this](const std::string& device) { kept.push_back(device); };
    ASSERT_TRUE(console.start("/dev/ttyS0"));
    EXPECT_EQ(offeredFor.size(), 2u);
    EXPECT_EQ(port.openedDevice, "/dev/ttyACM0");
    EXPECT_EQ(kept, std::vector<std::string>{"/dev/ttyACM0"});
    EXPECT_EQ(console.window().findChild<sub::StatusLogField*>("Text11")->logText(), u("串口：/dev/ttyACM0"));
    EXPECT_EQ(console.window().accessibleDescription(), u("串口：/dev/ttyACM0"));
}

TEST_F(ConsoleOfferingPorts, NothingChosenStartsNothingAndKeepsNothing)
{
    port.openError = sub::PortError{1, "没有这个串口设备：No such file or directory (/dev/ttyS0)"};
    console.portOffer.choose = [](const sub::PortError&) { return std::optional<std::string>(); };
    console.portOffer.opened = [this](const std::string& device) { kept.push_back(device); };
    EXPECT_FALSE(console.start("/dev/ttyS0"));
    EXPECT_FALSE(run.running());
    EXPECT_TRUE(kept.empty());
}

// The box itself: the error as before, the devices found each a button, 退出 for none.
TEST(PortErrorBox, OffersTheDevicesFoundAButtonEach)
{
    const sub::PortError error{2, "没有权限打开串口，或串口已被其他程序占用：Permission denied (/dev/ttyS0)"};
    const QList<sub::PortListing> found{{"/dev/ttyUSB0", {"FT232R USB UART", "FTDI"}}, {"/dev/ttyACM0", {}}};
    for (const QString& press : {QStringLiteral("/dev/ttyACM0"), QStringLiteral("退出")}) {
        SCOPED_TRACE(press.toStdString());
        QString text, informative;
        QStringList buttons;
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            text = box->text();
            informative = box->informativeText();
            for (QAbstractButton* b : box->buttons()) buttons << b->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == press) b->click();
        });
        const std::optional<QString> chosen = sub::offerOtherPorts(error, found, nullptr);
        EXPECT_EQ(text, QString::fromStdString(sub::portErrorLine(error)));
        EXPECT_TRUE(informative.contains(u("/dev/ttyUSB0（FT232R USB UART，FTDI）"))) << informative.toStdString();
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"/dev/ttyACM0", "/dev/ttyUSB0", u("退出")}));
        EXPECT_EQ(chosen, press.startsWith('/') ? std::optional<QString>(press) : std::nullopt);
    }
}

} // namespace
