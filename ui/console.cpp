// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/console.h"

#include <cstdio>

namespace sub {

Console::Console(SerialPort& port, std::unique_ptr<Recorder> recorder)
    : window_(port), recorder_(std::move(recorder))
{
    window_.addTelemetrySink(history_);
    QObject::connect(&window_, &MainWindow::plotRequested, [this] { showPlot(); });

    if (recorder_) {
        window_.addTelemetrySink(*recorder_);
        window_.statusLog().onWritten = [this](std::string_view text) { recorder_->onLogWritten(text); };
        recorder_->onStopped = [this](const std::string& reason) {
            std::fprintf(stderr, "subconsole: recording stopped: %s\n", reason.c_str());
            window_.statusLog().append(reason == Recorder::kDiskFull ? "记录已停止：磁盘已满" : "记录已停止：写入失败");
        };
    }
}

Console::~Console()
{
    window_.statusLog().onWritten = nullptr;
}

bool Console::start()
{
    if (!window_.openPort()) return false;
    window_.show();
    return true;
}

bool Console::showPlot()
{
    if (!plot_) {
        QString error;
        plot_ = loadPlotView(history_, error);
        if (!plot_) {
            std::fprintf(stderr, "subconsole: the depth plot is not available: %s\n", error.toLocal8Bit().constData());
            return false;
        }
        window_.addTelemetrySink(*plot_);
    }
    QWidget& plot = plot_->widget();
    plot.show();
    plot.raise();
    plot.activateWindow();
    return true;
}

} // namespace sub
