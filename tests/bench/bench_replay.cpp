// SPDX-License-Identifier: GPL-3.0-or-later
// The console's replay of an hour's dive at ×100: how long it takes (36 s is the pace asked
// for; it should stay within 40 s), and whether the window's fields and the recording of the
// replay are what the run showed and kept. The capture is made first from the simulator's
// vehicle through a session and a recorder on a fake clock, as a console would record it.
//   bench_replay [SPEED]     (default 100)
#include "app/processsetup.h"
#include "dive/replay.h"
#include "dive/run.h"
#include "recording/recorder.h"
#include "serial/noport.h"
#include "telemetry/fieldtable.h"
#include "telemetry/numberforms.h"
#include "ui/appsetup.h"
#include "ui/console.h"
#include "vehicle.h"

#include "fakeclock.h"
#include "fakeport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Recorded {
    fs::path raw, csv;
    sub::PerField<std::string> shown;
};

struct Shown final : sub::TelemetrySink {
    void onTick(const sub::TickReport& report) override
    {
        for (const sub::Reading& r : report.readings) fields[r.field] = sub::fieldText(r.field, r.value);
    }
    sub::PerField<std::string> fields;
};

// An hour: dives to 20 m and back every ten minutes, a 12 s silence each quarter of an hour.
Recorded recordAnHour(const fs::path& dir)
{
    FakeClock clock;
    auto port = std::make_unique<FakePort>();
    FakePort& line = *port;
    sub::Run run(std::move(port), clock, [](std::chrono::milliseconds) {});
    run.recordInto(dir);
    Shown shown;
    run.session().addSink(shown);
    if (const auto failure = run.start("/dev/ttyS0")) {
        std::fprintf(stderr, "bench_replay: %s\n", failure->text.c_str());
        std::exit(1);
    }
    subsim::Vehicle vehicle;
    for (int tick = 0; tick < 36000; ++tick) {
        if (tick % 6000 == 0) vehicle.setTargetDepthValue(400);
        if (tick % 6000 == 3000) vehicle.setTargetDepthValue(20);
        vehicle.step(0.1);
        const bool silent = tick % 9000 >= 4000 && tick % 9000 < 4120;
        if (!silent) line.pending = vehicle.frame();
        clock.advance(100ms);
        run.tickDue();
        // Faster than any line: the recording is given the time its disk needs, as a replay's is,
        // and loses no line.
        while (!run.recorder()->hasRoom()) std::this_thread::sleep_for(1ms);
    }
    const Recorded recorded{run.recorder()->files().raw, run.recorder()->files().csv, shown.fields};
    run.stop("退出");
    run.close();
    return recorded;
}

std::vector<std::string> rowsOf(const fs::path& csv)
{
    std::ifstream in(csv);
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    const double speed = argc > 1 ? std::atof(argv[1]) : 100;
    QTemporaryDir dir;
    const Recorded run = recordAnHour(fs::path(dir.path().toStdString()) / "run");

    sub::prepareRuntimeDirectory();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    sub::setUpApplication(app);
    sub::SystemClock clock;
    std::string error;
    const fs::path replayDir = fs::path(dir.path().toStdString()) / "replay";
    auto capture = sub::CaptureReader::open(run.raw.string(), error);
    sub::Run replay(std::make_unique<sub::NoPort>(), clock);
    const sub::WallTime recorded = *capture->started();
    replay.replay(sub::replayFiles(run.raw.string(), std::move(capture), true), run.raw.string(), speed, recorded);
    replay.recordInto(replayDir);
    auto console = std::make_unique<sub::Console>(replay);
    QElapsedTimer took;
    took.start();
    console->start({});
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (replay.replayOver()) QApplication::quit();
    });
    watch.start(50);
    QApplication::exec();
    const double seconds = took.elapsed() / 1000.0;

    bool fieldsSame = true;
    for (const sub::FieldRow& row : sub::kFieldTable) {
        const auto* field = console->window().findChild<QLineEdit*>(QString::fromUtf8(row.control.data(), qsizetype(row.control.size())));
        fieldsSame = fieldsSame && field->text().toStdString() == run.shown[row.field];
    }
    replay.stop("退出");
    replay.close(); // the recording closed
    console.reset();
    fs::path replayCsv;
    for (const auto& entry : fs::directory_iterator(replayDir))
        if (entry.path().extension() == ".csv") replayCsv = entry.path();
    // Every row, its two times too: the recording of a replay keeps the recorded clock.
    const auto original = rowsOf(run.csv), replayed = rowsOf(replayCsv);
    const bool csvSame = original == replayed;
    std::printf("replay of 1 h at x%g: %.1f s (at the pace asked: %.1f s); final fields %s; CSV %s (%zu rows)\n",
                speed, seconds, 3600 / speed, fieldsSame ? "the same" : "DIFFERENT", csvSame ? "the same" : "DIFFERENT",
                original.size());
    return fieldsSame && csvSame ? 0 : 1;
}
