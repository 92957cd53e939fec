// SPDX-License-Identifier: GPL-3.0-or-later
// What adding to the status log costs once it is long: the window's log field on the
// offscreen platform, self-test results appended one by one, as ticks append them. Each run
// appends enough for the last lines to be folded several times; "worst" is the dearest one.
#include "ui/statuslogfield.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// What a long session leaves in the log: entries, refusals and self-test results, run
// together, about `bytes` of them.
std::string sessionLog(std::size_t bytes)
{
    const std::string entries = "    设定目标深度:12.5米    设定目标深度:70米设定的深度大于60米！重新设置。12米";
    std::string text;
    while (text.size() < bytes) text += entries;
    return text;
}

// A field set up and shown as the window's log field is.
void showAsTheLogField(QTextEdit& field)
{
    field.setUndoRedoEnabled(false);
    field.setReadOnly(true);
    field.resize(553, 97);
    field.show();
    (void)QTest::qWaitForWindowExposed(&field);
}

// The log field holding a long session's log, laid out in full as a log that grew over a
// session is.
struct LongLog {
    explicit LongLog(std::size_t bytes)
    {
        showAsTheLogField(field);
        field.replaceText(QString::fromStdString(sessionLog(bytes)));
        field.appendText(QString::fromUtf8("系统自检:"));
        QApplication::processEvents();
    }
    sub::StatusLogField field;
};

template <typename Step>
void timeEachStep(benchmark::State& state, Step step)
{
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        step();
        worst = std::max(worst, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["worst_ms"] = worst;
}

// The append alone, as a tick that logs a self-test result makes it.
void AppendAloneToALongLog(benchmark::State& state)
{
    LongLog long_(static_cast<std::size_t>(state.range(0)));
    timeEachStep(state, [&] { long_.field.appendText(QString::fromUtf8("电机1自检成功！")); });
}
BENCHMARK(AppendAloneToALongLog)->Arg(10'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(256);

// With the drawing that follows it in the event loop.
void AppendToALongLog(benchmark::State& state)
{
    LongLog long_(static_cast<std::size_t>(state.range(0)));
    timeEachStep(state, [&] {
        long_.field.appendText(QString::fromUtf8("电机1自检成功！"));
        QApplication::processEvents();
    });
}
BENCHMARK(AppendToALongLog)->Arg(10'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(256);

// Beside it, the same log as the one paragraph Qt lays out again whole on every change: a plain
// QTextEdit appended to at its end, as the log field was before it folded its lines.
void AppendToOneParagraph(benchmark::State& state)
{
    QTextEdit field;
    showAsTheLogField(field);
    field.setPlainText(QString::fromStdString(sessionLog(static_cast<std::size_t>(state.range(0)))));
    QApplication::processEvents();
    const QString result = QString::fromUtf8("电机1自检成功！");
    timeEachStep(state, [&] {
        QTextCursor end(field.document());
        end.movePosition(QTextCursor::End);
        end.insertText(result);
        QApplication::processEvents();
    });
}
BENCHMARK(AppendToOneParagraph)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
