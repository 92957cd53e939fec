// SPDX-License-Identifier: GPL-3.0-or-later
// A jump in the replay's player, as a pilot makes it while debriefing: how long it takes the
// console (offscreen, its main window, the dive display and the plot open) to show what the run
// showed at the time jumped to, an 11-minute and a 2-hour dive, five times each, medians and
// the extremes. A jump plays the capture at full speed from where the replay stands (on), or
// again from its start (back); the windows draw once it is there.
//   bench_jump [RUNS]     (default 5)
#include "dive/replay.h"
#include "dive/run.h"
#include "recording/capturereader.h"
#include "recording/recorder.h"
#include "serial/noport.h"
#include "app/processsetup.h"
#include "ui/appsetup.h"
#include "ui/console.h"
#include "vehicle.h"

#include "fakeclock.h"
#include "fakeport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A dive of `minutes`: down to 20 m and back every ten minutes, a silence of 12 s each quarter
// of an hour, a self-test every ten minutes and a mark every five, recorded as a console
// records it, on a fake clock.
fs::path record(const fs::path& dir, int minutes)
{
    FakeClock clock;
    auto port = std::make_unique<FakePort>();
    FakePort& line = *port;
    sub::Run run(std::move(port), clock, [](std::chrono::milliseconds) {});
    run.recordInto(dir);
    if (const auto failure = run.start("/dev/ttyS0")) {
        std::fprintf(stderr, "bench_jump: %s\n", failure->text.c_str());
        std::exit(1);
    }
    subsim::Vehicle vehicle;
    for (int tick = 0; tick < minutes * 600; ++tick) {
        if (tick % 6000 == 0) vehicle.setTargetDepthValue(400);
        if (tick % 6000 == 3000) vehicle.setTargetDepthValue(20);
        if (tick % 6000 == 100) run.session().startSelfTest();
        if (tick % 3000 == 1500) run.session().mark();
        vehicle.step(0.1);
        const bool silent = tick % 9000 >= 4000 && tick % 9000 < 4120;
        if (!silent) line.pending = vehicle.frame();
        if (tick % 6000 >= 110 && tick % 6000 < 118) sub::Record{0x10, sub::RecordKind::SelfTestResult, std::uint16_t(tick % 6000 - 109)}.appendTo(line.pending);
        clock.advance(100ms);
        run.tickDue();
        // The fake clock runs far ahead of the disk: the recording waits for its writer.
        while (!run.recorder()->hasRoom()) ::usleep(1000);
    }
    const fs::path raw = run.recorder()->files().raw;
    run.stop("退出");
    run.close();
    return raw;
}

struct Times {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double median()
    {
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    }
};

// How long the console takes to show the run at `to`: its timer's steps until the jump is there,
// the event loop turning between them as it does, and one drawing of everything after.
double jump(sub::Console& console, sub::Run& run, std::chrono::milliseconds to)
{
    QElapsedTimer took;
    took.start();
    run.jumpReplay(to);
    while (run.replayCatchingUp()) {
        console.timerFired();
        QCoreApplication::processEvents();
    }
    if (console.plot()) console.plot()->refresh();
    QCoreApplication::processEvents();
    return took.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The plot module is beside the console in build/, not beside this tool.
    if (qEnvironmentVariableIsEmpty("SUBCONSOLE_PLOT_MODULE")) qputenv("SUBCONSOLE_PLOT_MODULE", SUBPLOT_MODULE);
    QTemporaryDir dir;
    sub::prepareRuntimeDirectory();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    sub::setUpApplication(app);
    for (const int minutes : {11, 120}) {
        const fs::path raw = record(fs::path(dir.path().toStdString()) / std::to_string(minutes), minutes);
        Times toEnd, back, on;
        for (int i = 0; i < runs; ++i) {
            sub::SystemClock clock;
            std::string error;
            auto capture = sub::CaptureReader::open(raw.string(), error);
            const sub::WallTime started = *capture->started();
            sub::Run replay(std::make_unique<sub::NoPort>(), clock);
            replay.replay(sub::replayFiles(raw.string(), std::move(capture), true), raw.string(), 1, started);
            sub::Console console(replay);
            console.start({});
            console.showDiveDisplay();
            console.showPlot();
            replay.pauseReplay(true);
            const auto length = replay.replayLength();
            toEnd.add(jump(console, replay, length));        // from the start to the end
            if (replay.replayPlayed() + 200ms < length) {
                std::fprintf(stderr, "bench_jump: the jump stopped at %lld ms of %lld\n",
                             static_cast<long long>(replay.replayPlayed().count()), static_cast<long long>(length.count()));
                return 1;
            }
            back.add(jump(console, replay, length / 2));     // back to the middle: from the start again
            on.add(jump(console, replay, length * 9 / 10));  // on from the middle
        }
        const double toEndMedian = toEnd.median(), backMedian = back.median(), onMedian = on.median();
        std::printf("%3d min dive: jump from the start to the end %.0f ms (%.0f to %.0f), back to the middle %.0f ms, "
                    "on by 40 %% %.0f ms\n",
                    minutes, toEndMedian, toEnd.ms.front(), toEnd.ms.back(), backMedian, onMedian);
    }
    return 0;
}
