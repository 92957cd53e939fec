// SPDX-License-Identifier: GPL-3.0-or-later
// What one second of the open depth plot costs at the full line rate: ten ticks of readings
// for every field into the history and the plot, then its redraw and painting, as the window
// does once a second. Changing values (a dive), steady ones (what tools/bench's simulator
// sends), and steady ones on a line that keeps falling silent, after ten minutes of them.
#include "ui/depthplot.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace {

class Dive {
public:
    explicit Dive(bool steady) : steady_(steady) {}

    // A second of ticks; `quiet`: ticks without readings, as a silent line gives them.
    void second(sub::ReadingHistory& history, sub::DepthPlot& plot, bool quiet = false)
    {
        std::vector<sub::Reading> readings(quiet ? 0 : sub::kFieldCount);
        for (int i = 0; i < 10; ++i, ++tick_) {
            now += std::chrono::milliseconds(100);
            for (const sub::Field f : sub::allFields()) {
                if (quiet) break;
                const double wave = steady_ ? 0 : std::sin(static_cast<double>(tick_) / 50.0 + static_cast<double>(indexOf(f)));
                readings[indexOf(f)] = {f, std::llround((isMotor(f) ? 50 * wave : 10 + 5 * wave) * 100), tick_};
            }
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - sub::TimePoint{});
            const sub::TickReport report{tick_, now, {}, readings, {since, std::chrono::system_clock::from_time_t(1797926400) + since}};
            history.onTick(report);
            plot.onTick(report);
        }
    }

    sub::TimePoint now{};

private:
    bool steady_;
    sub::Tick tick_ = 0;
};

// The process's resident memory, in MiB.
double residentMiB()
{
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// A second of the plot, after ten minutes of them; `silences`: the line falls silent for two
// seconds in every six, so that the five minutes in view always hold fifty silences, as many as
// a line is broken for. The memory is the process's at the end: set one beside another, each
// run alone (--benchmark_filter).
void seconds(benchmark::State& state, bool steady, bool silences)
{
    Dive dive(steady);
    sub::ReadingHistory history;
    QString error;
    const auto plot = sub::loadDepthPlot(history, error);
    if (!plot) {
        state.SkipWithError(error.toLocal8Bit().constData());
        return;
    }
    plot->widget().show();
    if (!QTest::qWaitForWindowExposed(&plot->widget())) state.SkipWithError("no window");
    int second = 0;
    const auto next = [&] {
        const bool quiet = second++ % 6 >= 4;
        dive.second(history, *plot, silences && quiet);
    };
    for (int s = 0; s < 600; ++s) next();
    for (auto _ : state) {
        next();
        plot->refresh();
        plot->widget().repaint();
        QApplication::processEvents();
    }
    state.counters["resident_MiB"] = residentMiB();
}

void PlotSecondOfADive(benchmark::State& state) { seconds(state, false, false); }
void PlotSecondOfSteadyValues(benchmark::State& state) { seconds(state, true, false); }
void PlotSecondOfALineBrokenFiftyTimesInView(benchmark::State& state) { seconds(state, true, true); }
BENCHMARK(PlotSecondOfADive)->Unit(benchmark::kMillisecond);
BENCHMARK(PlotSecondOfSteadyValues)->Unit(benchmark::kMillisecond);
BENCHMARK(PlotSecondOfALineBrokenFiftyTimesInView)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SUBCONSOLE_PLOT_MODULE")) qputenv("SUBCONSOLE_PLOT_MODULE", SUBPLOT_MODULE);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
