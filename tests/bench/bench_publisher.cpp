// SPDX-License-Identifier: GPL-3.0-or-later
// What publishing adds to one tick: the publisher turning a tick of ten readings into
// messages and handing them to the queue, and the publishing thread taking them.
#include "mqtt/publisher.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<sub::Reading> fullTick()
{
    std::vector<sub::Reading> readings;
    for (const sub::Field f : sub::allFields()) readings.push_back({f, 1234, 1});
    return readings;
}

void TickOfTenReadingsHandedToTheQueue(benchmark::State& state)
{
    sub::PublishQueue queue;
    sub::Publisher publisher("subconsole/tent-laptop", queue, sub::TimePoint{});
    const std::vector<sub::Reading> readings = fullTick();
    sub::Tick tick = 0;
    sub::TimePoint now{};
    for (auto _ : state) {
        now += std::chrono::milliseconds(100);
        publisher.onTick({++tick, now, {}, readings});
        // The thread takes them about every fifth tick; taken here, outside the tick's time.
        state.PauseTiming();
        if (tick % 5 == 0) benchmark::DoNotOptimize(queue.take());
        state.ResumeTiming();
    }
}
BENCHMARK(TickOfTenReadingsHandedToTheQueue);

} // namespace

BENCHMARK_MAIN();
