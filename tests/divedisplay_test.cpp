// SPDX-License-Identifier: GPL-3.0-or-later
// The dive display and the list of recorded dives, on the console whole: a fake port, the
// run's fake clock, and the ticks the test says are due.
#include "recording/recorder.h"
#include "ui/console.h"
#include "ui/divedisplay.h"
#include "ui/largefigure.h"
#include "ui/recordingsdialog.h"

#include "fakeplayer.h"
#include "inutc.h"
#include "scratchdir.h"
#include "windowsfixture.h"

#include <QAccessible>
#include <QSettings>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

using namespace std::chrono_literals;

Bytes depthAndTarget(sub::Hundredths depth, sub::Hundredths target)
{
    return kMarker + recordBytes(0x10, sub::RecordKind::Measurement, std::uint16_t(depth / 5 + 10)) +
           recordBytes(0x10, sub::RecordKind::TargetDepth, std::uint16_t(target / 5));
}

// Counts the times a widget is painted.
struct Paints : QObject {
    explicit Paints(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) ++count;
        return false;
    }
    int count = 0;
};

class DiveDisplayOnTheConsole : public testing::Test {
protected:
    void SetUp() override
    {
        run.reconnectWhenLost();
        run.soundAlarm(std::move(ownedPlayer), {true, std::nullopt});
        ASSERT_TRUE(console.start("/dev/ttyS0"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&console.window()));
        console.window().findChild<QTimer*>("Timer1")->stop(); // the test's ticks only
        tick(kMarker);
        player.from = clock.time;
    }
    void tick(const Bytes& bytes = {})
    {
        port.pending = bytes;
        clock.advance(100ms);
        run.tickDue();
    }
    sub::DiveDisplay* open()
    {
        QTest::keyClick(&console.window(), Qt::Key_F3);
        sub::DiveDisplay* display = console.diveDisplay();
        EXPECT_NE(display, nullptr);
        if (display) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(display));
        }
        return display;
    }
    sub::LargeFigure* figure(const char* name) { return control<sub::LargeFigure>(console.diveDisplay(), name); }

    FakeClock clock;
    std::unique_ptr<FakePort> owned = std::make_unique<FakePort>();
    FakePort& port = *owned;
    std::unique_ptr<FakePlayer> ownedPlayer = std::make_unique<FakePlayer>(clock);
    FakePlayer& player = *ownedPlayer;
    sub::Run run{std::move(owned), clock, [](std::chrono::milliseconds) {}};
    sub::Console console{run};
};

// F3 in the main window: a window of its own; the main window is as it was, but for its key.
TEST_F(DiveDisplayOnTheConsole, F3OpensItAndTheMainWindowStaysAsItWas)
{
    QWidget& window = console.window();
    const QRect geometry = window.geometry();
    const auto children = window.findChildren<QWidget*>().size();
    for (int i = 0; i < 3; ++i) tick(depthAndTarget(1455, 1250));
    sub::DiveDisplay* display = open();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->windowTitle(), u("潜水显示"));
    EXPECT_TRUE(display->isWindow());
    EXPECT_EQ(window.geometry(), geometry);
    EXPECT_EQ(window.findChildren<QWidget*>().size(), children);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(control<QLineEdit>(&window, "Text1")->text(), u(" 14.55"));
    QTest::keyClick(&window, Qt::Key_F3); // again: the same one
    EXPECT_EQ(console.diveDisplay(), display);
}

TEST_F(DiveDisplayOnTheConsole, EveryFigureIsNamedForAScreenReader)
{
    for (int i = 0; i < 50; ++i) tick(depthAndTarget(1000 + 5 * i, 1250));
    sub::DiveDisplay* display = open();
    const struct {
        const char* object;
        const char* name;
        const char* text;
    } figures[] = {
        {"currentDepth", "当前深度", "12.45"},
        {"targetDepth", "目标深度", "12.50"},
        {"depthDifference", "深度差（当前减目标）", "-0.05"},
        {"verticalSpeed", "垂直速度", "下潜 30.0"},
        {"sinceLastRecord", "距上次记录", "0.0 秒"},
        {"linkBanner", "通信状态", ""},
        {"recentLog", "最近的状态记录", "08:00:00  串口：/dev/ttyS0"},
    };
    for (const auto& f : figures) {
        SCOPED_TRACE(f.object);
        QWidget* w = control(display, f.object);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->accessibleName(), u(f.name));
        // What a screen reader is told: the name, and the figure as the value.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), u(f.name));
        if (auto* figure = qobject_cast<sub::LargeFigure*>(w)) {
            EXPECT_EQ(figure->text(), u(f.text));
            EXPECT_EQ(accessible->text(QAccessible::Value), u(f.text));
        } else {
            EXPECT_EQ(qobject_cast<QLabel*>(w)->text(), u(f.text));
        }
    }
}

// A sixth of the window's height at least, measured on the digits as drawn.
TEST_F(DiveDisplayOnTheConsole, TheCurrentDepthIsLargeAndGrowsWithTheWindow)
{
    tick(depthAndTarget(1455, 1250));
    sub::DiveDisplay* display = open();
    sub::LargeFigure* depth = figure("currentDepth");
    const auto digitHeight = [&] { return QFontMetrics(depth->font()).tightBoundingRect("8").height(); };
    const int small = digitHeight();
    EXPECT_GE(small * 6, display->height()) << small << " of " << display->height();
    EXPECT_GE(depth->width(), QFontMetrics(depth->font()).horizontalAdvance("-88.88"));
    display->resize(display->width() * 2, display->height() * 2);
    QTest::qWait(0);
    EXPECT_GT(digitHeight(), small * 3 / 2);
}

// However fast the values change, four drawings a second; when nothing changes, none. The
// ticks come every 20 ms of the run's clock here, as a fast replay steps it, and the drawings
// are counted as the window paints them.
TEST_F(DiveDisplayOnTheConsole, RedrawsAFewTimesASecondAndOnlyWhenSomethingChanged)
{
    tick(depthAndTarget(995, 1250));
    open();
    clock.advance(300ms);
    QCoreApplication::processEvents();
    Paints paints(figure("currentDepth"));
    const auto second = [&](const std::function<sub::Hundredths(int)>& depth, std::chrono::milliseconds how) {
        for (int i = 0; i * 20ms < how; ++i) {
            port.pending = depthAndTarget(depth(i), 1250);
            clock.advance(20ms);
            run.tickDue();
            QCoreApplication::processEvents();
        }
    };
    second([](int i) { return 1000 + 5 * i; }, 1000ms);
    EXPECT_GE(paints.count, 3);
    EXPECT_LE(paints.count, 5);
    clock.advance(300ms);
    QCoreApplication::processEvents();
    paints.count = 0;
    second([](int) { return 2000; }, 1000ms);
    EXPECT_LE(paints.count, 1); // the one value the last tick brought
    paints.count = 0;
    second([](int) { return 2000; }, 500ms);
    EXPECT_EQ(paints.count, 0);
}

TEST_F(DiveDisplayOnTheConsole, TheBannerIsRedWhileTheLinkIsDown)
{
    for (int i = 0; i < 10; ++i) tick(depthAndTarget(1455, 1250));
    sub::DiveDisplay* display = open();
    auto* banner = control<QLabel>(display, "linkBanner");
    const QColor normal = banner->palette().color(QPalette::Window);
    for (int i = 0; i < 21; ++i) tick();
    display->refresh();
    EXPECT_EQ(banner->text(), u("通信中断 2 秒"));
    EXPECT_EQ(banner->palette().color(QPalette::Window), QColor(0xc6, 0x28, 0x28));
    EXPECT_EQ(figure("currentDepth")->accessibleDescription(), u("超过1秒未更新"));
    tick(depthAndTarget(1455, 1250));
    display->refresh();
    EXPECT_EQ(banner->text(), "");
    EXPECT_EQ(banner->palette().color(QPalette::Window), normal);
    EXPECT_EQ(figure("currentDepth")->accessibleDescription(), "");
}

TEST_F(DiveDisplayOnTheConsole, MuteSilencesTheAlarmThatSoundsUntilTheNext)
{
    for (int i = 0; i < 10; ++i) tick(depthAndTarget(1455, 1250));
    sub::DiveDisplay* display = open();
    QPushButton* mute = button(display, "mute");
    EXPECT_EQ(mute->text(), u("静音"));
    EXPECT_TRUE(mute->isVisible());
    EXPECT_FALSE(mute->isEnabled()); // nothing sounds
    for (int i = 0; i < 11; ++i) tick();
    display->refresh();
    ASSERT_TRUE(mute->isEnabled());
    QTest::mouseClick(mute, Qt::LeftButton);
    EXPECT_FALSE(mute->isEnabled());
    for (int i = 0; i < 60; ++i) tick();
    EXPECT_EQ(player.heard, "warn@2.1 silence@2.1");
}

// A run that ended on a lost line ticks no more, but the error box may wait for the pilot: the
// warning goes on, and the banner says the run has ended.
TEST(DiveDisplayOnALostLine, TheWarningGoesOnAndTheBannerSaysTheRunHasEnded)
{
    FakeClock clock;
    auto owned = std::make_unique<FakePort>();
    FakePort& port = *owned;
    sub::Run run{std::move(owned), clock, [](std::chrono::milliseconds) {}};
    auto ownedPlayer = std::make_unique<FakePlayer>(clock);
    FakePlayer& player = *ownedPlayer;
    run.soundAlarm(std::move(ownedPlayer), {true, std::nullopt});
    sub::Console console{run};
    ASSERT_TRUE(console.start("/dev/ttyS0"));
    console.window().findChild<QTimer*>("Timer1")->stop();
    const auto tick = [&](const Bytes& bytes) {
        port.pending = bytes;
        clock.advance(100ms);
        run.tickDue();
    };
    tick(kMarker);
    player.from = clock.time;
    tick(depthAndTarget(1455, 1250));
    console.showDiveDisplay();
    QTimer::singleShot(0, &console.window(), [&] {
        port.fail({9, "Resource error"});
        tick({});
    });
    EXPECT_EQ(QApplication::exec(), 1);
    EXPECT_EQ(control<QLabel>(console.diveDisplay(), "linkBanner")->text(), u("通信中断，运行已结束"));
    clock.advance(5s);
    QTest::qWait(300);
    EXPECT_EQ(player.heard, "warn@0.2 warn@5.2");
}

std::string captureOf(const char* started, long long lastMs)
{
    return std::string("# subconsole raw capture 1\n# started ") + started + "\n100 B38F80\n" + std::to_string(lastMs) + " 1087\n";
}

// The recorded dives of the folder last used, the newest first, each with its start and its
// length; the one chosen is replayed by a console of its own, and the folder is remembered.
TEST_F(DiveDisplayOnTheConsole, OpenRecordingListsTheDivesAndReplaysTheOneChosen)
{
    const InUtc utc;
    ScratchDir dives("subconsole-dives-test"), config("subconsole-config-test");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config.path().string()));
    const QString folder = QString::fromStdString(dives.path().string());
    std::ofstream(dives.path() / "dive-20261222-081428.raw") << captureOf("2026-12-22T08:14:28.000+00:00", 240500);
    std::ofstream(dives.path() / "dive-20261223-093000.raw") << captureOf("2026-12-23T09:30:00.000+00:00", 3723000);
    std::ofstream(dives.path() / "dive-20261224-100000.raw") << "not a capture\n";
    std::ofstream(dives.path() / "dive-20261224-100000.csv") << "time_ms\n";
    sub::RecordingsDialog::rememberFolder(folder);
    QStringList replayed;
    console.startReplay = [&](const QString& file) {
        replayed << file;
        return true;
    };
    sub::DiveDisplay* display = open();
    QStringList rows;
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<sub::RecordingsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown = control<QLabel>(dialog, "recordingsFolder")->text();
        auto* list = control<QTreeWidget>(dialog, "recordings");
        // The folder is read off the windows' thread.
        if (!QTest::qWaitFor([&] { return list->topLevelItemCount() == 2; })) {
            ADD_FAILURE() << "listed " << list->topLevelItemCount() << " recordings";
            dialog->reject();
            return;
        }
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            rows << item->text(0) + " | " + item->text(1) + " | " + item->text(2);
        }
        list->setCurrentItem(list->topLevelItem(1));
        button(dialog, "openChosen")->click();
    });
    QTest::mouseClick(button(display, "openRecording"), Qt::LeftButton);
    EXPECT_EQ(shown, folder);
    EXPECT_EQ(rows, (QStringList{"dive-20261223-093000.raw | 2026-12-23 09:30:00 | 1:02:03",
                                 "dive-20261222-081428.raw | 2026-12-22 08:14:28 | 0:04:00"}));
    EXPECT_EQ(replayed, QStringList{folder + "/dive-20261222-081428.raw"});
    EXPECT_EQ(sub::RecordingsDialog::lastFolder(), folder);
}

// A run that records: the dialog opens on its folder, the dive being recorded among the others.
TEST(DiveDisplayRecording, TheDialogOpensOnTheFolderTheRunRecordsInto)
{
    ScratchDir dives("subconsole-recording-dives-test"), config("subconsole-recording-config-test");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config.path().string()));
    sub::RecordingsDialog::rememberFolder("/tmp");
    FakeClock clock;
    sub::Run run{std::make_unique<FakePort>(), clock, [](std::chrono::milliseconds) {}};
    run.recordInto(dives.path());
    sub::Console console{run};
    ASSERT_TRUE(console.start("/dev/ttyS0"));
    console.window().findChild<QTimer*>("Timer1")->stop();
    // The writer thread puts the capture's heading on the disk within a quarter of a second.
    const auto raw = run.recorder()->files().raw;
    for (int i = 0; i < 100 && std::filesystem::file_size(raw) == 0; ++i) QTest::qWait(10);
    QString shown;
    int listed = -1;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<sub::RecordingsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown = control<QLabel>(dialog, "recordingsFolder")->text();
        auto* list = control<QTreeWidget>(dialog, "recordings");
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->topLevelItemCount() > 0; }));
        listed = list->topLevelItemCount();
        button(dialog, "cancel")->click();
    });
    console.openRecording();
    EXPECT_EQ(shown, QString::fromStdString(dives.path().string()));
    EXPECT_EQ(listed, 1);
}

} // namespace
