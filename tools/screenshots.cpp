// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the console's two windows with sample telemetry into PNG files for the docs:
//   screenshots OUTPUT_DIR
// Run it on a real display (Xvfb will do) so that the fonts and style are the operator's.
#include "app/processsetup.h"
#include "serial/noport.h"
#include "session/alarm.h"
#include "session/divereadout.h"
#include "session/session.h"
#include "telemetry/decoding.h"
#include "ui/appsetup.h"
#include "ui/depthplot.h"
#include "ui/divedisplay.h"
#include "ui/mainwindow.h"
#include "ui/targetdepthdialog.h"
#include "vehicle.h"

#include <QLineEdit>
#include <QPushButton>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

void send(std::vector<std::uint8_t>& out, sub::Field field, double value) { sub::encode(field, value).appendTo(out); }

void selfTestAnswer(std::vector<std::uint8_t>& out, int motor)
{
    sub::Record{sub::kSelfTestResultId, sub::RecordKind::SelfTestResult, static_cast<std::uint16_t>(motor)}.appendTo(out);
}

// A clock that moves only when told, from the morning of 2026-12-22 (08:14:28 UTC), so that the
// times a picture shows are the same at every run.
class StillClock final : public sub::Clock {
public:
    sub::TimePoint now() override { return time_; }
    sub::WallTime wallNow() override { return std::chrono::system_clock::from_time_t(1797926400 + 14 * 60 + 28) + (time_ - start_); }
    sub::TimePoint advance(std::chrono::milliseconds by) { return time_ += by; }

private:
    const sub::TimePoint start_{};
    sub::TimePoint time_{};
};

// No sound: the dive display shows its mute button, with nothing sounding.
class NoSound final : public sub::AlarmPlayer {
public:
    void play(sub::AlarmSound) override {}
    void silence() override {}
};

// A dive display's run on no line, on the still clock: the session, the readout the display
// reads, and an alarm that makes no sound, for a picture to attach as it needs.
struct StillRun {
    StillRun()
    {
        session.begin(clock.now(), clock.wallNow());
        session.addSink(readout);
        session.addLogListener(readout);
    }
    // A tick of the timer, a tenth of a second on, with what the line brought.
    void tick(const std::vector<std::uint8_t>& bytes) { session.tick(bytes, clock.advance(std::chrono::milliseconds(100))); }

    sub::NoPort port; // the pictures are drawn from no line
    StillClock clock;
    sub::Session session{port, clock, [](std::chrono::milliseconds) {}};
    sub::DiveReadout readout{session};
    NoSound quiet;
    sub::Alarm alarm{session, quiet, {true, 200}};
};

// Diving at 6 m/min from 8.35 m towards 12.5 m, eight seconds of it, with the self-test's
// results and a new target in the log.
bool saveDiveDisplay(const QDir& out)
{
    StillRun run;
    run.session.addSink(run.alarm);
    run.tick({0xB3, 0x8F, 0x80});
    run.session.startSelfTest();
    for (int tick = 0; tick < 80; ++tick) {
        std::vector<std::uint8_t> bytes = {0xB3, 0x8F, 0x80};
        send(bytes, sub::Field::CurrentDepth, (835 + tick) / 5 * 0.05);
        send(bytes, sub::Field::TargetDepth, 12.5);
        if (tick >= 2 && tick < 2 + sub::kMotorCount) selfTestAnswer(bytes, tick - 1);
        if (tick == 40) run.session.beginTargetDepth();
        if (tick == 52) run.session.submitTargetDepth("12.5");
        run.tick(bytes);
    }
    sub::DiveDisplay display(run.session, run.readout, &run.alarm, run.clock);
    display.show();
    if (!QTest::qWaitForWindowExposed(&display)) return false;
    QTest::qWait(200);
    return display.grab().save(out.filePath("dive-display.png"));
}

// The dive display at the sizes pilots use it at, side by side, with the most it has to show:
// a replay of a long-named dive twelve seconds into an outage, with the self-test's longest
// verdict as the newest entry (800 × 480 and its least, 320 × 400), and a live dive at night
// with the depth alarm and two motors saturated (520 × 450).
bool saveDiveDisplaySizes(const QDir& out)
{
    QImage sheet(800 + 520 + 320 + 4 * 16, 480 + 2 * 16, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int x = 16;
    for (const bool live : {false, true, false}) {
        const QSize size = live ? QSize(520, 450) : x == 16 ? QSize(800, 480) : QSize(320, 400);
        StillRun run;
        if (live) {
            run.session.addSink(run.alarm);
            run.readout.showDepthAlarm(run.alarm);
        } else {
            run.readout.showReplay("/home/pilot/dives/dive-20261222-081428-2.raw");
        }
        run.tick({0xB3, 0x8F, 0x80});
        run.session.startSelfTest();
        for (int tick = 0; tick < 60; ++tick) {
            std::vector<std::uint8_t> bytes = {0xB3, 0x8F, 0x80};
            send(bytes, sub::Field::CurrentDepth, (1455 + 5 * tick) / 5 * 0.05);
            send(bytes, sub::Field::TargetDepth, 12.5);
            send(bytes, sub::motorField(2), 100);
            send(bytes, sub::motorField(7), -100);
            run.tick(bytes);
        }
        for (int tick = 0; tick < (live ? 0 : 121); ++tick) run.tick({});
        sub::DiveDisplay display(run.session, run.readout, live ? &run.alarm : nullptr, run.clock);
        display.setNight(live);
        display.resize(size);
        display.show();
        if (!QTest::qWaitForWindowExposed(&display)) return false;
        QTest::qWait(200);
        display.refresh();
        painter.drawPixmap(x, 16, display.grab());
        x += size.width() + 16;
    }
    return sheet.save(out.filePath("dive-display-sizes.png"));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help" || argv[1][0] == '-'))) {
        const bool asked = argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help");
        std::fputs("usage: screenshots [OUTPUT_DIR]\nRenders the console's windows with sample telemetry into PNG files "
                   "(main-window.png, target-depth-dialog.png, depth-plot.png, dive-display.png, dive-display-sizes.png).\n",
                   asked ? stdout : stderr);
        return asked ? 0 : 2;
    }
    sub::prepareRuntimeDirectory();
    // The times of day the pictures show, the same wherever they are made.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The plot module is beside the console in build/, not beside this tool in build/tools.
    if (qEnvironmentVariableIsEmpty("SUBCONSOLE_PLOT_MODULE")) qputenv("SUBCONSOLE_PLOT_MODULE", SUBPLOT_MODULE);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    sub::setUpApplication(app);
    const QDir out(argc > 1 ? argv[1] : ".");

    sub::NoPort port; // the pictures are drawn from no line
    sub::SystemClock clock;
    sub::Session session(port, clock, [](std::chrono::milliseconds) {});
    session.begin(clock.now(), clock.wallNow());
    sub::MainWindow window(session);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;

    // Diving from 8.35 m towards 12.5 m: the motors push down.
    std::vector<std::uint8_t> bytes = {0xB3, 0x8F, 0x80};
    const double motors[] = {24.8, 24.8, 25.2, 25.2, -3.6, -3.2, 10.4, 10};
    for (int m = 1; m <= sub::kMotorCount; ++m) send(bytes, sub::motorField(m), motors[m - 1]);
    send(bytes, sub::Field::CurrentDepth, 8.35);
    send(bytes, sub::Field::TargetDepth, 12.5);
    for (int m : {1, 2, 3, 4}) selfTestAnswer(bytes, m);
    session.startSelfTest();
    session.tick(bytes, clock.now());
    QTest::qWait(300);
    window.grab().save(out.filePath("main-window.png"));

    window.findChild<QPushButton*>("Command1")->click();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<sub::TargetDepthDialog*>(w); dialog && dialog->isVisible()) {
            if (!QTest::qWaitForWindowExposed(dialog)) return 1;
            QTest::keyClicks(dialog->findChild<QLineEdit*>("Text1"), "12.5");
            QTest::qWait(100);
            dialog->grab().save(out.filePath("target-depth-dialog.png"));
        }
    }

    // A dive of four minutes for the plot, on the morning of 2026-12-22 (08:14:28 UTC): to
    // 12.5 m, a pause, then up to 5 m.
    const sub::TimePoint start{};
    const sub::WallTime morning = std::chrono::system_clock::from_time_t(1797926400 + 14 * 60 + 28);
    sub::ReadingHistory history;
    subsim::Vehicle vehicle;
    vehicle.setTargetDepthValue(250);
    for (int tick = 0; tick < 2400; ++tick) {
        if (tick == 1500) vehicle.setTargetDepthValue(100);
        vehicle.step(0.1);
        std::vector<sub::Reading> readings;
        for (const sub::Field f : sub::allFields())
            readings.push_back({f, std::llround(vehicle.value(f) * 100), sub::Tick(tick)});
        const std::chrono::milliseconds since = tick * std::chrono::milliseconds(100);
        // Three readings damaged on the line, drawn apart from the lines: a depth of 62.8 m,
        // one 3.2 m above the vehicle, a motor at 24754.4 %.
        std::vector<sub::SuspectReading> damaged;
        const auto damage = [&](sub::Field f, sub::Hundredths value) {
            damaged.push_back({{f, value, sub::Tick(tick)}, sub::Doubt::Jump, start + since});
        };
        if (tick == 400) damage(sub::Field::CurrentDepth, 6280);
        if (tick == 1000) damage(sub::Field::CurrentDepth, std::llround(vehicle.depth() * 100) - 320);
        if (tick == 1200) damage(sub::Field::Motor4, 2475440);
        history.onTick({sub::Tick(tick), start + since, {}, readings, {since, morning + since}, damaged, damaged});
    }
    QString error;
    const std::unique_ptr<sub::DepthPlot> plot = sub::loadDepthPlot(history, error);
    if (!plot) {
        std::fprintf(stderr, "screenshots: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    plot->widget().show();
    if (!QTest::qWaitForWindowExposed(&plot->widget())) return 1;
    QTest::qWait(200);
    plot->savePicture(out.filePath("depth-plot.png"));
    return saveDiveDisplay(out) && saveDiveDisplaySizes(out) ? 0 : 1;
}
