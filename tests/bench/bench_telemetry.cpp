// SPDX-License-Identifier: GPL-3.0-or-later
// One session tick at its worst and at its most common, and the decoder alone.
#include "fakeclock.h"
#include "fakeport.h"
#include "session/session.h"
#include "telemetry/decoding.h"
#include "telemetry/numberforms.h"
#include "telemetryfakes.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using sub::RecordKind;

// Records of every kind, as a vehicle sends them: motors, depth, target, self-test results.
Bytes records(std::size_t count)
{
    Bytes out;
    for (std::size_t i = 0; out.size() < sub::Record::kSize * count; ++i) {
        switch (i % 11) {
        case 8: sub::Record{0x10, RecordKind::Measurement, 0x012C}.appendTo(out); break;
        case 9: sub::Record{0x10, RecordKind::TargetDepth, 0x00FA}.appendTo(out); break;
        case 10: sub::Record{0x10, RecordKind::SelfTestResult, std::uint16_t(1 + i % 8)}.appendTo(out); break;
        default: sub::Record{std::uint8_t(1 + i % 11), RecordKind::Measurement, std::uint16_t(0x02EE + i % 7)}.appendTo(out); break;
        }
    }
    return out;
}

// Formats what it is told, as the window does; no work beyond that.
struct FormattingSink : sub::TelemetrySink {
    void onTick(const sub::TickReport& report) override
    {
        for (const sub::Reading& r : report.readings) fields[r.field] = sub::fieldText(r.field, r.value);
    }
    sub::PerField<std::string> fields;
};

// The largest buffer a tick can hold: 1023 bytes kept from before, then a full read of
// 1024 bytes, records of every kind throughout, handled and then cut back by the cap.
void TickOnTheLargestBuffer(benchmark::State& state)
{
    const Bytes before = records(255); // 1020 bytes after the 3 of the marker
    const Bytes read = records(256);
    const sub::TimePoint now{};
    FakeClock clock;
    for (auto _ : state) {
        FakePort port;
        sub::Session session{port, clock};
        FormattingSink sink;
        session.addSink(sink);
        session.tick(kMarker, now);
        session.tick(before, now);
        const auto start = std::chrono::steady_clock::now();
        session.tick(read, now);
        const auto end = std::chrono::steady_clock::now();
        if (session.stream().buffer().size() != sub::StreamDecoder::kCapTail) state.SkipWithError("not capped");
        benchmark::DoNotOptimize(sink.fields);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(TickOnTheLargestBuffer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The common tick at line rate: one frame of ten records arrives on a nearly full buffer.
void TickWithOneFrame(benchmark::State& state)
{
    FakePort port;
    FakeClock clock;
    sub::Session session{port, clock};
    FormattingSink sink;
    session.addSink(sink);
    const sub::TimePoint now{};
    session.tick(kMarker, now);
    const Bytes frame = kMarker + records(10);
    for (auto _ : state) {
        session.tick(frame, now);
        benchmark::DoNotOptimize(sink.fields);
    }
}
BENCHMARK(TickWithOneFrame)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void DecodeOneRecord(benchmark::State& state)
{
    const sub::Record records[] = {{0x01, RecordKind::Measurement, 0x0384}, {0x10, RecordKind::Measurement, 0x012C}};
    std::size_t i = 0;
    for (auto _ : state) {
        const auto reading = sub::decode(records[i++ & 1], 1);
        std::string text = sub::fieldText(reading->field, reading->value);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(DecodeOneRecord)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
