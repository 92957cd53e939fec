// SPDX-License-Identifier: GPL-3.0-or-later
// A recorded dive replayed in the console's windows, as a pilot debriefs it: what the windows
// say of the replay, and the replay as a player. The capture and its log are written by the
// test; the run steps on a fake clock.
#include "recording/capturereader.h"
#include "recording/rawcapture.h"
#include "recording/recordedlog.h"
#include "serial/noport.h"
#include "dive/replay.h"
#include "session/divereadout.h"
#include "ui/console.h"
#include "ui/divedisplay.h"
#include "ui/largefigure.h"
#include "ui/replaybar.h"

#include "scratchdir.h"
#include "windowsfixture.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLayout>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A dive of `seconds`: the depth going down 5 cm a second from 1 m, a record every tick, a
// silence of five seconds at 20 s, and the log's entries `log` (milliseconds and text).
fs::path writeDive(const fs::path& dir, int seconds, const std::vector<std::pair<long long, std::string>>& log)
{
    const fs::path raw = dir / "dive-20261222-081428.raw";
    std::ofstream capture(raw);
    capture << sub::kRawCaptureHeading << "\n" << sub::kRawCaptureStartedComment << "2026-12-22T08:14:28.000+00:00\n";
    capture << sub::rawCaptureLine(100, Bytes{0xB3, 0x8F, 0x80});
    for (long long ms = 200; ms <= seconds * 1000LL; ms += 100) {
        if (ms > 20000 && ms <= 25000) continue;
        const auto depth = static_cast<std::uint16_t>(20 + ms / 1000 + 10);
        capture << sub::rawCaptureLine(ms, kMarker + recordBytes(0x10, sub::RecordKind::Measurement, depth) +
                                               recordBytes(0x10, sub::RecordKind::TargetDepth, 250));
    }
    std::ofstream entries(sub::companionLog(raw));
    for (const auto& [ms, text] : log) entries << ms << "\t2026-12-22T08:14:28.000+00:00\t" << text << "\n";
    return raw;
}

class ReplayInTheWindows : public testing::Test {
protected:
    void start(int seconds, const std::vector<std::pair<long long, std::string>>& log = {})
    {
        const fs::path raw = writeDive(dir.path(), seconds, log);
        std::string error;
        auto capture = sub::CaptureReader::open(raw.string(), error);
        ASSERT_TRUE(capture) << error;
        const sub::WallTime started = *capture->started();
        run.replay(sub::replayFiles(raw.string(), std::move(capture), false), raw.string(), 1, started);
        ASSERT_TRUE(console.start({}));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&console.window()));
        console.window().findChild<QTimer*>("Timer1")->stop(); // the test's steps only
    }
    // The replay's timer, `span` of it.
    void play(std::chrono::milliseconds span)
    {
        for (auto t = 0ms; t < span; t += sub::Run::kReplayStep) {
            clock.advance(sub::Run::kReplayStep);
            console.timerFired();
        }
    }
    QString log() { return control<StatusLogField>(&console.window(), "Text11")->logText(); }
    QString field(const char* name) { return control<QLineEdit>(&console.window(), name)->text(); }
    sub::DiveDisplay* display()
    {
        if (!console.diveDisplay()) {
            console.showDiveDisplay();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(console.diveDisplay()));
        }
        return console.diveDisplay();
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(display(), Qt::Key(key), modifiers); }
    // The console's timer, as it runs: its steps, until a jump is where it was sent.
    void settle()
    {
        for (int i = 0; i < 1000 && run.replayCatchingUp(); ++i) play(sub::Run::kReplayStep);
    }

    ScratchDir dir{"subconsole-player-test"};
    FakeClock clock;
    sub::Run run{std::make_unique<sub::NoPort>(), clock, [](std::chrono::milliseconds) {}};
    sub::Console console{run};
};

// The main window says it is a replay, and of which dive; its two command buttons are visibly
// unavailable, the reason their tooltip; everything else is as in a live run.
TEST_F(ReplayInTheWindows, TheMainWindowSaysItIsAReplayAndItsCommandsAreUnavailable)
{
    start(3);
    sub::MainWindow& window = console.window();
    EXPECT_EQ(window.windowTitle(), u("潜水艇上位程序机 — 回放 dive-20261222-081428.raw"));
    for (const char* name : {"Command1", "Command2"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(button(&window, name)->isEnabled());
        EXPECT_EQ(button(&window, name)->toolTip(), u("回放中：没有连接潜艇，命令不会发送"));
    }
    EXPECT_TRUE(button(&window, "Command3")->isEnabled());
    EXPECT_TRUE(button(&window, "Command3")->toolTip().isEmpty());
    play(4s);
    ASSERT_TRUE(run.replayOver());
    EXPECT_EQ(window.windowTitle(), u("潜水艇上位程序机 — 回放 dive-20261222-081428.raw（已结束）"));
    EXPECT_EQ(field("Text1"), u(" 1.15"));
}

// What a pilot sees of the run at a time: the main window's fields, whether each is greyed,
// its log, and the dive display's figures and banner.
struct Seen {
    QStringList fields, greyed, figures;
    QString log, banner;
    std::size_t depthPoints = 0;
    friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seen(sub::Console& console, sub::Run& run)
{
    Seen s;
    for (int i = 1; i <= 10; ++i) {
        auto* f = console.window().findChild<QLineEdit*>(QStringLiteral("Text%1").arg(i));
        s.fields << f->text();
        s.greyed << f->accessibleDescription();
    }
    s.log = console.window().findChild<StatusLogField*>("Text11")->logText();
    console.diveDisplay()->refresh();
    for (auto* figure : console.diveDisplay()->findChildren<sub::LargeFigure*>()) s.figures << figure->text();
    s.banner = console.diveDisplay()->findChild<QLabel*>("linkBanner")->text();
    s.depthPoints = run.history() ? run.history()->points(sub::Field::CurrentDepth).size() : 0;
    return s;
}

void PrintTo(const Seen& s, std::ostream* out)
{
    *out << "fields " << s.fields.join('|').toStdString() << " greyed " << s.greyed.join('|').toStdString()
         << " figures " << s.figures.join('|').toStdString() << " banner " << s.banner.toStdString() << " log "
         << s.log.toStdString() << " points " << s.depthPoints;
}

const std::vector<std::pair<long long, std::string>> kDiveLog = {
    {150, "系统自检:"}, {1100, "电机1自检成功！"}, {5150, "电机2自检无应答"}, {5150, "系统自检失败！！（电机2无应答）"},
    {12000, "    设定目标深度:"}, {14000, "15米"}, {21000, "标记 1 08:14:49"}, {30000, "系统自检:"},
    {30900, "电机3自检成功！"},  {59000, "标记 2 08:15:27"},
};

// Space pauses and resumes, "." steps one tick while paused, ] and [ change the speed while
// playing; the bar under the dive display says so, and where the replay stands.
TEST_F(ReplayInTheWindows, PausesResumesStepsAndChangesSpeed)
{
    start(60, kDiveLog);
    auto* bar = control<sub::ReplayBar>(display(), "replayBar");
    ASSERT_NE(bar, nullptr);
    play(2020ms); // the first step starts the replay's clock
    EXPECT_EQ(run.replayPlayed(), 2s);
    key(Qt::Key_Space);
    EXPECT_EQ(button(bar, "playPause")->text(), u("继续"));
    EXPECT_TRUE(button(bar, "stepTick")->isEnabled());
    play(3s);
    EXPECT_EQ(run.replayPlayed(), 2s);
    key(Qt::Key_Period);
    play(1s);
    EXPECT_EQ(run.replayPlayed(), 2100ms);
    QTest::mouseClick(button(bar, "stepTick"), Qt::LeftButton);
    play(100ms);
    EXPECT_EQ(run.replayPlayed(), 2200ms);
    key(Qt::Key_Space);
    EXPECT_EQ(button(bar, "playPause")->text(), u("暂停"));
    EXPECT_FALSE(button(bar, "stepTick")->isEnabled());
    play(1s);
    EXPECT_EQ(run.replayPlayed(), 3200ms);
    key(Qt::Key_BracketRight);
    EXPECT_EQ(control<QComboBox>(bar, "replaySpeed")->currentText(), u("×2"));
    play(1s);
    EXPECT_EQ(run.replayPlayed(), 5200ms);
    key(Qt::Key_BracketLeft);
    key(Qt::Key_BracketLeft);
    EXPECT_EQ(run.replaySpeed(), 0.5);
    play(2s);
    EXPECT_EQ(run.replayPlayed(), 6200ms);
    auto* speed = control<QComboBox>(bar, "replaySpeed");
    speed->setCurrentIndex(speed->findText(u("×100")));
    emit speed->activated(speed->currentIndex());
    play(100ms);
    EXPECT_EQ(run.replayPlayed(), 16200ms);
    EXPECT_EQ(control<QLabel>(bar, "replayTime")->text(), u("0:00:16 / 0:01:00"));
    EXPECT_EQ(control<QSlider>(bar, "timeline")->value(), 162);
    EXPECT_EQ(control<QSlider>(bar, "timeline")->maximum(), 600);

    // At the dive display's least size, the bar and all else still fit in it.
    display()->resize(320, 400);
    QTest::qWait(20);
    EXPECT_EQ(display()->size(), QSize(320, 400));
    for (QWidget* w : std::initializer_list<QWidget*>{bar, control(display(), "mark"), control(display(), "recentLog")}) {
        const QRect at(w->mapTo(display(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(display()->rect().contains(at)) << w->objectName().toStdString() << " " << at.x() << "," << at.y() << " "
                                                    << at.width() << "x" << at.height();
    }
    EXPECT_LE(display()->layout()->totalMinimumSize().width(), 320);
    EXPECT_LE(display()->layout()->totalMinimumSize().height(), 400);
}

// A jump, on or back, by key, click or drag, shows exactly what a replay played straight to that
// time showed: the fields, which are greyed (a time in the silence), the log up to it, the
// dive display, the plot's history.
TEST_F(ReplayInTheWindows, AJumpShowsWhatTheRunShowedThen)
{
    start(60, kDiveLog);
    display();
    key(Qt::Key_Space); // paused: each jump stands where it went
    const auto straightTo = [this](std::chrono::milliseconds at) {
        ScratchDir again("subconsole-player-test-straight");
        FakeClock other;
        sub::Run straight{std::make_unique<sub::NoPort>(), other, [](std::chrono::milliseconds) {}};
        sub::Console windows{straight};
        const fs::path raw = dir.path() / "dive-20261222-081428.raw";
        std::string error;
        auto capture = sub::CaptureReader::open(raw.string(), error);
        const sub::WallTime started = *capture->started();
        straight.replay(sub::replayFiles(raw.string(), std::move(capture), false), raw.string(), 1, started);
        EXPECT_TRUE(windows.start({}));
        windows.window().findChild<QTimer*>("Timer1")->stop();
        windows.showDiveDisplay();
        while (straight.replayPlayed() < at && !straight.replayOver()) {
            other.advance(sub::Run::kReplayStep);
            windows.timerFired();
        }
        return seen(windows, straight);
    };
    const struct {
        const char* how;
        std::function<void()> jump;
        std::chrono::milliseconds at;
    } jumps[] = {
        {"→", [&] { key(Qt::Key_Right); }, 10s},
        {"Shift →", [&] { key(Qt::Key_Right, Qt::ShiftModifier); }, 60s},
        {"Home", [&] { key(Qt::Key_Home); }, 0s},
        {"into the silence", [&] { run.jumpReplay(22s); }, 22s}, // greyed
        {"←", [&] { key(Qt::Key_Left); }, 12s},
        {"End", [&] { key(Qt::Key_End); }, 60s},
        {"back into the first self-test", [&] { run.jumpReplay(5200ms); }, 5200ms},
        {"on past the second", [&] { run.jumpReplay(31s); }, 31s},
    };
    for (const auto& j : jumps) {
        SCOPED_TRACE(j.how);
        j.jump();
        settle();
        EXPECT_EQ(run.replayPlayed(), j.at);
        // Drawn as soon as it is there, though paused no tick comes.
        EXPECT_EQ(control<sub::LargeFigure>(console.diveDisplay(), "diveTime")->text().toStdString(),
                  j.at > 0ms ? sub::clockSpanText(j.at) : "");
        const Seen jumped = seen(console, run);
        EXPECT_EQ(jumped, straightTo(j.at));
    }
}

// A click on the timeline, beside its handle, goes to the time under the pointer, not a page
// towards it.
TEST_F(ReplayInTheWindows, AClickOnTheTimelineGoesToTheTimeUnderIt)
{
    start(60, kDiveLog);
    key(Qt::Key_Space);
    auto* timeline = control<QSlider>(control<sub::ReplayBar>(display(), "replayBar"), "timeline");
    ASSERT_EQ(timeline->maximum(), 600);
    QStyleOptionSlider option;
    option.initFrom(timeline);
    option.orientation = Qt::Horizontal;
    option.minimum = timeline->minimum();
    option.maximum = timeline->maximum();
    const QStyle* style = timeline->style();
    const QRect handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, timeline);
    const QRect groove = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, timeline);
    const int x = groove.x() + handle.width() / 2 +
                  QStyle::sliderPositionFromValue(option.minimum, option.maximum, 450, groove.width() - handle.width());
    QTest::mouseClick(timeline, Qt::LeftButton, Qt::NoModifier, QPoint(x, timeline->height() / 2));
    settle();
    // Within a pixel's worth of the timeline.
    const auto perPixel = std::chrono::milliseconds(60000 / (groove.width() - handle.width()) + 100);
    EXPECT_LE(std::chrono::abs(run.replayPlayed() - 45s), perPixel) << run.replayPlayed().count();
    EXPECT_EQ(timeline->value() * 100, run.replayPlayed().count());
}

} // namespace
