// What adding to the status log costs once it is long: the window's log field holding a long
// text, shown on the offscreen platform, one self-test result appended and drawn.
#include "ui/statuslogview.h"

#include <QApplication>
#include <QTest>
#include <QTextEdit>

#include <benchmark/benchmark.h>

namespace {

void AppendToALongLog(benchmark::State& state)
{
    QTextEdit field;
    field.setUndoRedoEnabled(false);
    field.setReadOnly(true);
    field.resize(553, 97);
    field.show();
    (void)QTest::qWaitForWindowExposed(&field);
    sub::StatusLogView log(field);
    // What a long session leaves: entries, refusals and self-test results, run together.
    const std::string entries = "    设定目标深度:12.5米    设定目标深度:70米设定的深度大于60米！重新设置。12米";
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) text += entries;
    log.replace(text);
    QApplication::processEvents();
    for (auto _ : state) {
        log.append("电机1自检成功！");
        QApplication::processEvents(); // layout and paint, as the event loop would
    }
}
// The append alone, as a tick that logs a self-test result makes it; the field lays the text
// out again when it is next drawn.
void AppendAloneToALongLog(benchmark::State& state)
{
    QTextEdit field;
    field.setUndoRedoEnabled(false);
    field.setReadOnly(true);
    field.resize(553, 97);
    field.show();
    (void)QTest::qWaitForWindowExposed(&field);
    sub::StatusLogView log(field);
    const std::string entries = "    设定目标深度:12.5米    设定目标深度:70米设定的深度大于60米！重新设置。12米";
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) text += entries;
    log.replace(text);
    QApplication::processEvents();
    for (auto _ : state) log.append("电机1自检成功！");
}
BENCHMARK(AppendAloneToALongLog)->Arg(10'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK(AppendToALongLog)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
