// One receive-poll tick at its worst and at its most common, and the decoder alone.
#include "telemetry/decoder.h"
#include "telemetry/receivepoll.h"
#include "telemetry/selftest.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps what it is given, as the window does; no work beyond the copy.
struct BenchDisplay : sub::Display {
    void setField(int field, std::string_view text) override { fields[field].assign(text); }
    std::string log() const override { return logText; }
    void setLog(std::string_view text) override { logText.assign(text); }
    std::array<std::string, 11> fields{};
    std::string logText;
};

// Records of every kind, as a vehicle sends them: motors, depth, target, self-test results.
Bytes records(std::size_t count)
{
    Bytes out;
    for (std::size_t i = 0; out.size() < 4 * count; ++i) {
        switch (i % 11) {
        case 8: out.insert(out.end(), {0x10, 0x87, 0x2C, 0x01}); break;
        case 9: out.insert(out.end(), {0x10, 0x86, 0xFA, 0x00}); break;
        case 10: out.insert(out.end(), {0x10, 0x85, std::uint8_t(1 + i % 8), 0x00}); break;
        default: out.insert(out.end(), {std::uint8_t(1 + i % 11), 0x87, std::uint8_t(0xEE + i % 7), 0x02}); break;
        }
    }
    return out;
}

// A log that already holds every motor's result, as it does once a self-test is done.
std::string fullLog()
{
    std::string log(sub::kSelfTestHeading);
    for (int m = 1; m <= 8; ++m) log += "电机" + std::to_string(m) + "自检成功！";
    return log + std::string(sub::kSystemPassed);
}

const Bytes kMarker{0xB3, 0x8F, 0x80};

// The largest buffer a tick can hold: 2046 characters kept from before, then a full read
// of 1024 bytes, 4094 characters in all, scanned and cut back by the cap.
void TickOnTheLargestBuffer(benchmark::State& state)
{
    const Bytes before = records(255); // 1020 bytes after the 3 of the marker: 2046 characters
    const Bytes read = records(256);
    for (auto _ : state) {
        BenchDisplay display;
        display.logText = fullLog();
        sub::ReceivePoll poll{display};
        poll.tick(kMarker);
        poll.tick(before);
        const auto start = std::chrono::steady_clock::now();
        poll.tick(read);
        const auto end = std::chrono::steady_clock::now();
        if (!poll.recvhex().empty() && poll.recvhex().size() != sub::ReceivePoll::kCapTail) state.SkipWithError("not capped");
        benchmark::DoNotOptimize(display.fields);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(TickOnTheLargestBuffer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The common tick: nothing new arrived, the whole (nearly full) buffer is decoded again.
void TickOnAnUnchangedBuffer(benchmark::State& state)
{
    BenchDisplay display;
    display.logText = fullLog();
    sub::ReceivePoll poll{display};
    poll.tick(kMarker);
    poll.tick(records(255));
    const Bytes nothing;
    for (auto _ : state) {
        poll.tick(nothing);
        benchmark::DoNotOptimize(display.fields);
    }
    state.counters["buffer"] = double(poll.recvhex().size());
}
BENCHMARK(TickOnAnUnchangedBuffer)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void DecodeOneRecord(benchmark::State& state)
{
    BenchDisplay display;
    const std::string record = "0187840310872C01";
    std::size_t i = 0;
    for (auto _ : state) {
        sub::decodeRecord(display, std::string_view(record).substr((i++ & 1) * 8, 8));
        benchmark::DoNotOptimize(display.fields);
    }
}
BENCHMARK(DecodeOneRecord)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
