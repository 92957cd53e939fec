// SPDX-License-Identifier: GPL-3.0-or-later
// What publishing adds to one tick: the publisher turning a tick of ten readings into
// messages and handing them to the queue, and the publishing thread taking them.
#include "mqtt/publisher.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// A tick of ten readings: the same values each time (as the full-rate simulator sends), or
// each field's value changed (a dive in motion: each field's topic gets a message too).
void TickOfTenReadingsHandedToTheQueue(benchmark::State& state)
{
    const bool changing = state.range(0) != 0;
    sub::PublishQueue queue;
    sub::Publisher publisher("subconsole/tent-laptop", queue);
    std::vector<sub::Reading> readings;
    for (const sub::Field f : sub::allFields()) readings.push_back({f, 1234, 1});
    sub::Tick tick = 0;
    sub::TimePoint now{};
    for (auto _ : state) {
        now += std::chrono::milliseconds(100);
        if (changing)
            for (sub::Reading& r : readings) r.value = 1234 + static_cast<sub::Hundredths>(tick % 2);
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - sub::TimePoint{});
        publisher.onTick({++tick, now, {}, readings, {since, sub::WallTime{} + since}});
        // The thread takes them every tenth tick; taken here, outside the tick's time.
        state.PauseTiming();
        if (tick % 10 == 0) benchmark::DoNotOptimize(queue.take());
        state.ResumeTiming();
    }
}
BENCHMARK(TickOfTenReadingsHandedToTheQueue)->ArgName("changing")->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
