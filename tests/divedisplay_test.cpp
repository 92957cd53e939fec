// SPDX-License-Identifier: GPL-3.0-or-later
// The dive display and the list of recorded dives, on the console whole: a fake port, the
// run's fake clock, and the ticks the test says are due.
#include "recording/recorder.h"
#include "ui/console.h"
#include "ui/divedisplay.h"
#include "ui/largefigure.h"
#include "ui/bannerlabel.h"
#include "ui/recentlogview.h"
#include "ui/recordingsdialog.h"

#include "colours.h"
#include "fakeplayer.h"
#include "sessionfixture.h"
#include "inutc.h"
#include "scratchdir.h"
#include "windowsfixture.h"

#include <QDir>
#include <QAccessible>
#include <QSettings>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

using namespace std::chrono_literals;

// Turns hundredths of a metre into raw values, the reverse of decoding: 1455 becomes 1455 / 5 + 10
// = 301 for the current depth, and 1250 becomes 250 for the target. One raw step is 0.05 m, so
// pass multiples of 5, as the tests do.
Bytes depthAndTarget(sub::Hundredths depth, sub::Hundredths target)
{
    return kMarker + recordBytes(0x10, sub::RecordKind::Measurement, std::uint16_t(depth / 5 + 10)) +
           recordBytes(0x10, sub::RecordKind::TargetDepth, std::uint16_t(target / 5));
}

// Counts the times a widget is painted.
struct Paints : QObject {
    explicit Paints(QWidget* w) { w->installEventFilter(this); }
    // Returning false lets the event go on to the widget, which is drawn as usual while it is
    // counted.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) ++count;
        return false;
    }
    int count = 0;
};

// The order of the members matters. The clock comes first because the player and the run use it,
// and the references port and player are taken while the fixture still owns the objects, since
// both are then moved into the run. The console comes last, so it is destroyed before the run it
// refers to.
class DiveDisplayOnTheConsole : public testing::Test {
protected:
    void SetUp() override
    {
        // Reconnecting and the alarm are set up before the console starts. With reconnecting on, a
        // silent or lost line does not end the run in these tests.
        run.reconnectWhenLost();
        run.soundAlarm(std::move(ownedPlayer), {true, std::nullopt});
        ASSERT_TRUE(console.start("/dev/ttyS0"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&console.window()));
        console.window().findChild<QTimer*>("Timer1")->stop(); // the test's ticks only
        tick(kMarker);
        // The times in player.heard count from here, after the marker's tick, so the n-th tick a
        // test makes is at n * 0.1 s.
        player.from = clock.time;
    }
    // The bytes are put on the port before the clock moves and the run ticks, so that this tick
    // reads them. Without an argument it is a tick on a silent line.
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
        // GoogleTest's fatal assertions work only in functions that return void, so this one notes
        // the failure, guards the pointer and may return null.
        EXPECT_NE(display, nullptr);
        if (display) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(display));
        }
        return display;
    }
    // The display must have been opened first, since console.diveDisplay() is what is searched.
    sub::LargeFigure* figure(const char* name) { return control<sub::LargeFigure>(console.diveDisplay(), name); }

    FakeClock clock;
    std::unique_ptr<FakePort> owned = std::make_unique<FakePort>();
    FakePort& port = *owned;
    std::unique_ptr<FakePlayer> ownedPlayer = std::make_unique<FakePlayer>(clock);
    FakePlayer& player = *ownedPlayer;
    // The callback takes a duration and returns at once, so a pause asked for through it costs the
    // test no real time.
    sub::Run run{std::move(owned), clock, [](std::chrono::milliseconds) {}};
    sub::Console console{run};
};

// F3 in the main window: a window of its own; the main window is as it was, but for its key.
TEST_F(DiveDisplayOnTheConsole, F3OpensItAndTheMainWindowStaysAsItWas)
{
    QWidget& window = console.window();
    const QRect geometry = window.geometry();
    // findChildren goes through the whole tree below the window, so a display made as a child of
    // the main window would change this count even though it shows as a window of its own.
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

// What a screen reader is told of each: its name, and what it shows, as its value and as its
// text (where Qt's own labels would give only the name).
QString accessibleText(QWidget* w)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
    if (!accessible || !accessible->textInterface()) return QStringLiteral("(no text)");
    EXPECT_EQ(accessible->text(QAccessible::Value), accessible->textInterface()->text(0, accessible->textInterface()->characterCount()));
    return accessible->textInterface()->text(0, accessible->textInterface()->characterCount());
}

TEST_F(DiveDisplayOnTheConsole, EveryFigureIsNamedForAScreenReaderAndReadsAsItShows)
{
    const InUtc utc;
    for (int i = 0; i < 50; ++i) tick(depthAndTarget(1000 + 5 * i, 1250));
    run.session().beginTargetDepth();
    sub::DiveDisplay* display = open();
    const struct {
        const char* object;
        const char* name;
        const char* text;
    } figures[] = {
        {"currentDepth", "当前深度", "12.45"},
        {"targetDepth", "目标深度", "12.50"},
        {"depthDifference", "深度差（当前减目标）", "浅于目标 0.05"},
        {"verticalSpeed", "垂直速度", "下潜 30.0"},
        {"sinceLastRecord", "距上次记录", "0.0 秒"},
        {"diveTime", "潜水时间", "0:00:05"},
        {"maxDepth", "最大深度", "12.45"},
        {"linkBanner", "通信状态", ""},
        {"recentLog", "最近的状态记录", "08:00:00  串口：/dev/ttyS0\n08:00:05  设定目标深度:"},
    };
    for (const auto& f : figures) {
        SCOPED_TRACE(f.object);
        QWidget* w = control(display, f.object);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->accessibleName(), u(f.name));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), u(f.name));
        EXPECT_EQ(accessibleText(w), u(f.text));
    }
    for (int i = 0; i < 11; ++i) tick();
    display->refresh();
    EXPECT_EQ(accessibleText(control(display, "currentDepth")), u("12.45"));
    EXPECT_EQ(control(display, "currentDepth")->accessibleDescription(), u("超过1秒未更新"));
    EXPECT_EQ(accessibleText(control(display, "linkBanner")), u("通信中断 1.1 秒"));
}

// A sixth of the window's height at least, measured on the digits as drawn.
TEST_F(DiveDisplayOnTheConsole, TheCurrentDepthIsLargeAndGrowsWithTheWindow)
{
    tick(depthAndTarget(1455, 1250));
    sub::DiveDisplay* display = open();
    sub::LargeFigure* depth = figure("currentDepth");
    // Measures the drawn digit, not the font's line height, which includes blank space above and
    // below and would make the figure seem larger than it is.
    const auto digitHeight = [&] { return QFontMetrics(depth->font()).tightBoundingRect("8").height(); };
    const int small = digitHeight();
    EXPECT_GE(small * 6, display->height()) << small << " of " << display->height();
    // The widest depth expected, with a minus sign and four digits, must fit without being cut
    // off.
    EXPECT_GE(depth->width(), QFontMetrics(depth->font()).horizontalAdvance("-88.88"));
    display->resize(display->width() * 2, display->height() * 2);
    // Lets the event loop deliver the resize, on which the new font size depends.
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
    // The vehicle stops a step further on (a jump, such as to 20 m, would be believed only at
    // its second record, and drawn apart from what the first changed).
    second([](int) { return 1250; }, 1000ms);
    EXPECT_LE(paints.count, 1); // the one value the last tick brought
    paints.count = 0;
    second([](int) { return 1250; }, 500ms);
    EXPECT_EQ(paints.count, 0);
}

// Beside the buttons: how much of the last minute came damaged on the line.
TEST_F(DiveDisplayOnTheConsole, SaysHowMuchOfTheLastMinuteCameDamaged)
{
    sub::DiveDisplay* display = open();
    auto* quality = control<QLabel>(display, "lineQuality");
    EXPECT_EQ(quality->text(), "");
    for (int i = 0; i < 9; ++i) tick(depthAndTarget(1455, 1250));
    tick(kMarker + recordBytes(0x10, sub::RecordKind::Measurement, 0xFFF0) + depthAndTarget(1455, 1250));
    display->refresh();
    // One damaged among twenty-one readings.
    EXPECT_EQ(quality->text(), u("可疑读数 4.8%（近1分钟）"));
    EXPECT_EQ(figure("currentDepth")->text(), "14.55");
}

TEST_F(DiveDisplayOnTheConsole, TheBannerIsRedWhileTheLinkIsDown)
{
    for (int i = 0; i < 10; ++i) tick(depthAndTarget(1455, 1250));
    sub::DiveDisplay* display = open();
    auto* banner = control<QLabel>(display, "linkBanner");
    const QColor normal = banner->palette().color(QPalette::Window);
    for (int i = 0; i < 21; ++i) tick();
    display->refresh();
    EXPECT_EQ(banner->text(), u("通信中断 2.1 秒"));
    EXPECT_EQ(banner->palette().color(QPalette::Window), QColor(0xc6, 0x28, 0x28));
    EXPECT_EQ(figure("currentDepth")->accessibleDescription(), u("超过1秒未更新"));
    tick(depthAndTarget(1455, 1250));
    display->refresh();
    EXPECT_EQ(banner->text(), "");
    EXPECT_EQ(banner->palette().color(QPalette::Window), normal);
    EXPECT_EQ(figure("currentDepth")->accessibleDescription(), "");
}

// "标记" and M mark the moment in the log; N switches to the night's colours and back, every
// text in them at 4.5:1 or more on its background, an old value's too.
TEST_F(DiveDisplayOnTheConsole, MarksAndTheNightsColours)
{
    for (int i = 0; i < 10; ++i) tick(depthAndTarget(1455, 1250));
    sub::DiveDisplay* display = open();
    QTest::mouseClick(button(display, "mark"), Qt::LeftButton);
    tick();
    QTest::keyClick(display, Qt::Key_M);
    tick();
    const QString log = control<StatusLogField>(&console.window(), "Text11")->logText();
    EXPECT_TRUE(log.contains(QRegularExpression(u("标记 1 \\d\\d:\\d\\d:\\d\\d标记 2 \\d\\d:\\d\\d:\\d\\d$")))) << log.toStdString();

    EXPECT_FALSE(display->night());
    QTest::keyClick(display, Qt::Key_N);
    ASSERT_TRUE(display->night());
    for (int i = 0; i < 11; ++i) tick(); // old values, the banner red
    display->refresh();
    const QColor background = display->palette().color(QPalette::Window);
    EXPECT_LT(colours::luminance(background), 0.01);
    for (QWidget* w : display->findChildren<QWidget*>()) {
        if (!w->isVisible() || qobject_cast<QPushButton*>(w)) continue;
        SCOPED_TRACE(w->objectName().toStdString());
        const QColor text = w->palette().color(QPalette::WindowText);
        const QColor behind = w->autoFillBackground() ? w->palette().color(QPalette::Window) : background;
        EXPECT_GE(colours::contrastRatio(text, behind), 4.5) << text.name().toStdString() << " on " << behind.name().toStdString();
        // Dim: nothing brighter than the amber (no white that would blind the dark-used eye).
        EXPECT_LT(colours::luminance(text), 0.5);
    }
    EXPECT_NE(figure("currentDepth")->palette().color(QPalette::WindowText), figure("diveTime")->palette().color(QPalette::WindowText));
    QTest::keyClick(display, Qt::Key_N);
    EXPECT_FALSE(display->night());
    EXPECT_GT(colours::luminance(display->palette().color(QPalette::Window)), 0.5);
}

TEST_F(DiveDisplayOnTheConsole, MuteSilencesTheAlarmThatSoundsUntilTheNext)
{
    for (int i = 0; i < 10; ++i) tick(depthAndTarget(1455, 1250));
    sub::DiveDisplay* display = open();
    QPushButton* mute = button(display, "mute");
    EXPECT_EQ(mute->text(), u("静音"));
    EXPECT_TRUE(mute->isVisible());
    EXPECT_FALSE(mute->isEnabled()); // nothing sounds
    // The line falls silent after 1.0 s, and 11 ticks more make 2.1 s, the time at which the
    // warning is heard below.
    for (int i = 0; i < 11; ++i) tick();
    display->refresh();
    ASSERT_TRUE(mute->isEnabled());
    QTest::mouseClick(mute, Qt::LeftButton);
    EXPECT_FALSE(mute->isEnabled());
    // Six seconds more, longer than the 5 s after which an unmuted warning repeats in the
    // lost-line test below, so a mute that did not hold would add to what was heard.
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
    // The time since the last record goes on counting.
    EXPECT_EQ(control<sub::LargeFigure>(console.diveDisplay(), "sinceLastRecord")->text(), u("5.1 秒"));
}

// The display at the sizes pilots use it at (a laptop beside the plot, a small screen at the
// water, its own least), with the most it ever has to show: a replay of a long-named dive
// during an outage, and a live dive with the depth alarm and saturated motors, by day and by
// night. Everything lies inside the window, nothing on anything else, every figure whole,
// the banner's words whole, the newest log entry whole. The pictures are kept for a person to
// look at (the test's output names their folder).
TEST(DiveDisplayAtEverySize, EverythingFitsAndTheNewestEntryIsWhole)
{
    const InUtc utc;
    const QString pictures = QDir::temp().filePath("subconsole-dive-display-at-every-size");
    QDir().mkpath(pictures);
    const std::string verdict = "系统自检失败！！（电机1、电机3、电机8应答迟到，电机2、电机4、电机5、电机6、电机7无应答）";
    for (const bool live : {false, true}) {
        SessionOnFakePort run;
        sub::DiveReadout readout(run.session);
        run.session.addSink(readout);
        run.session.addLogListener(readout);
        FakePlayer player(run.clock);
        sub::Alarm alarm(run.session, player, {true, 200});
        if (live) {
            run.session.addSink(alarm);
            readout.showDepthAlarm(alarm);
        } else {
            readout.showReplay("/home/pilot/dives/dive-20261222-081428-2.raw");
        }
        run.tick(kMarker);
        run.session.startSelfTest();
        for (int i = 0; i < 60; ++i)
            run.tick(depthAndTarget(1455 + 5 * i, 1250) + recordBytes(0x02, sub::RecordKind::Measurement, 1000) +
                     recordBytes(0x07, sub::RecordKind::Measurement, 500));
        run.session.note(verdict);
        if (!live)
            for (int i = 0; i < 121; ++i) run.tick(); // twelve seconds of silence
        sub::DiveDisplay display(run.session, readout, live ? &alarm : nullptr, run.clock);
        display.setNight(live);
        display.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&display));
        for (const QSize size : {QSize(800, 480), QSize(640, 480), QSize(520, 450), QSize(320, 400), QSize(520, 640)}) {
            const QString name = QString("%1-%2x%3.png").arg(live ? "live-night" : "replay").arg(size.width()).arg(size.height());
            SCOPED_TRACE(QDir(pictures).filePath(name).toStdString());
            display.resize(size);
            QTest::qWait(20);
            display.refresh();
            display.grab().save(QDir(pictures).filePath(name));
            EXPECT_EQ(display.size(), size);
            QList<QWidget*> shown;
            for (QWidget* w : display.findChildren<QWidget*>())
                if (w->isVisible()) shown << w;
            for (QWidget* w : shown) {
                const QRect at(w->mapTo(&display, QPoint(0, 0)), w->size());
                EXPECT_TRUE(display.rect().contains(at)) << w->objectName().toStdString() << " at " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
                for (QWidget* other : shown) {
                    if (other == w) continue;
                    const QRect there(other->mapTo(&display, QPoint(0, 0)), other->size());
                    EXPECT_FALSE(at.intersects(there)) << w->objectName().toStdString() << " and " << other->objectName().toStdString();
                }
            }
            for (auto* figure : display.findChildren<sub::LargeFigure*>()) {
                SCOPED_TRACE(figure->objectName().toStdString());
                EXPECT_LE(QFontMetrics(figure->font()).horizontalAdvance(figure->text()), figure->width());
                EXPECT_GE(figure->height(), figure->sizeHint().height());
            }
            auto* banner = control<sub::BannerLabel>(&display, "linkBanner");
            EXPECT_LE(QFontMetrics(banner->font()).horizontalAdvance(banner->text()), banner->contentsRect().width());
            for (const char* words : live ? std::vector<const char*>{"深度报警", "电机2、7饱和"} : std::vector<const char*>{"回放 ", "通信中断 12 秒"})
                EXPECT_TRUE(banner->text().contains(u(words))) << banner->text().toStdString();
            auto* log = control<sub::RecentLogView>(&display, "recentLog");
            ASSERT_FALSE(log->shownEntries().isEmpty());
            EXPECT_TRUE(log->shownEntries().last().endsWith(QString::fromStdString(verdict)));
            EXPECT_GE(log->height(), QFontMetrics(log->font()).lineSpacing() * sub::RecentLogView::kNewestLines);
            EXPECT_GE(QFontMetrics(log->font()).height(), 10);
        }
    }
}

// Builds a small capture: the heading, the start time, the marker at 100 ms and a piece of a
// record at lastMs. That last time sets the length listed: 3723000 ms shows as 1:02:03, and 240500
// ms as 0:04:00 without its half second.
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
    // Sends the settings to a scratch folder, so the test neither reads nor changes the user's
    // own. It must come before rememberFolder, because setPath does not affect QSettings objects
    // that already exist.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config.path().string()));
    const QString folder = QString::fromStdString(dives.path().string());
    std::ofstream(dives.path() / "dive-20261222-081428.raw") << captureOf("2026-12-22T08:14:28.000+00:00", 240500);
    std::ofstream(dives.path() / "dive-20261223-093000.raw") << captureOf("2026-12-23T09:30:00.000+00:00", 3723000);
    // This file and the CSV after it must be left out of the list. Their names carry the latest
    // date, so one listed by mistake would also upset the count of two awaited below.
    std::ofstream(dives.path() / "dive-20261224-100000.raw") << "not a capture\n";
    std::ofstream(dives.path() / "dive-20261224-100000.csv") << "time_ms\n";
    sub::RecordingsDialog::rememberFolder(folder);
    QStringList replayed;
    // Stands in for starting another console: it notes the file and reports success, so no process
    // is started.
    console.startReplay = [&](const QString& file) {
        replayed << file;
        return true;
    };
    sub::DiveDisplay* display = open();
    QStringList rows;
    QString shown;
    // Queued before the click, because the click does not return until the modal dialog closes;
    // the dialog's own event loop runs this. The locals captured by reference are therefore still
    // alive.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<sub::RecordingsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown = control<QLabel>(dialog, "recordingsFolder")->text();
        auto* list = control<QTreeWidget>(dialog, "recordings");
        // The folder is read off the windows' thread.
        if (!QTest::qWaitFor([&] { return list->topLevelItemCount() == 2; })) {
            ADD_FAILURE() << "listed " << list->topLevelItemCount() << " recordings";
            // The dialog has to be closed on this path too, or the click that opened it would
            // never return and the test would hang.
            dialog->reject();
            return;
        }
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            rows << item->text(0) + " | " + item->text(1) + " | " + item->text(2);
        }
        // The newest dive is at the top, so row 1 is the older one, of 22 December. Choosing it
        // shows that the selection counts and not just the first row.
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
