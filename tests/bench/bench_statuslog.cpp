// What adding to the status log costs once it is long: the window's log field on the
// offscreen platform, one self-test result appended.
#include "ui/statuslogview.h"

#include <QApplication>
#include <QTest>
#include <QTextEdit>

#include <benchmark/benchmark.h>

namespace {

// The log field shown, holding about `bytes` of what a long session leaves: entries,
// refusals and self-test results, run together.
struct LongLog {
    explicit LongLog(std::size_t bytes) : log(field)
    {
        field.setUndoRedoEnabled(false);
        field.setReadOnly(true);
        field.resize(553, 97);
        field.show();
        (void)QTest::qWaitForWindowExposed(&field);
        const std::string entries = "    设定目标深度:12.5米    设定目标深度:70米设定的深度大于60米！重新设置。12米";
        std::string text;
        while (text.size() < bytes) text += entries;
        log.replace(text);
        QApplication::processEvents();
    }
    QTextEdit field;
    sub::StatusLogView log;
};

// The append alone, as a tick that logs a self-test result makes it.
void AppendAloneToALongLog(benchmark::State& state)
{
    LongLog long_(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) long_.log.append("电机1自检成功！");
}
BENCHMARK(AppendAloneToALongLog)->Arg(10'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// With the drawing that follows it in the event loop.
void AppendToALongLog(benchmark::State& state)
{
    LongLog long_(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        long_.log.append("电机1自检成功！");
        QApplication::processEvents();
    }
}
BENCHMARK(AppendToALongLog)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
