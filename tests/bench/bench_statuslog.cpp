// What adding to the status log costs once it is long: the window's log field holding 10 MB
// of text, shown on the offscreen platform, and one self-test result appended.
#include "ui/statuslogview.h"

#include <QApplication>
#include <QTest>
#include <QTextEdit>

#include <benchmark/benchmark.h>

namespace {

void AppendToATenMegabyteLog(benchmark::State& state)
{
    QTextEdit field;
    field.setUndoRedoEnabled(false);
    field.setReadOnly(true);
    field.resize(553, 97);
    field.show();
    (void)QTest::qWaitForWindowExposed(&field);
    sub::StatusLogView log(field);
    log.replace(std::string(10'000'000, '1'));
    QApplication::processEvents();
    for (auto _ : state) {
        log.append("电机1自检成功！");
        QApplication::processEvents(); // layout and paint, as the event loop would
    }
}
BENCHMARK(AppendToATenMegabyteLog)->Unit(benchmark::kMicrosecond)->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
