// SPDX-License-Identifier: GPL-3.0-or-later
// Byte to screen: how long after a record's last byte is written to the line its field
// shows the new text, in the real console window with the real serial backend.
//   latency [SECONDS]        (default 60)
// A writer thread plays the vehicle on a pseudo-terminal: every 100 ms a telemetry frame,
// with a new current depth every 0.5 s; the time its write returns is compared with the
// time Text1 changes to the new value. Prints the median and the worst.
#include "app/processsetup.h"
#include "dive/run.h"
#include "serial/defaultport.h"
#include "telemetry/decoding.h"
#include "telemetry/numberforms.h"
#include "ui/appsetup.h"
#include "ui/console.h"

#include <QLineEdit>

#include <QApplication>
#include <QTimer>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> frame(int depthRaw)
{
    std::vector<std::uint8_t> f(sub::kStreamMarker.begin(), sub::kStreamMarker.end());
    for (int m = 1; m <= sub::kMotorCount; ++m) sub::recordOf(sub::motorField(m), 0x02EE).appendTo(f);
    sub::recordOf(sub::Field::CurrentDepth, static_cast<std::uint16_t>(depthRaw)).appendTo(f);
    sub::recordOf(sub::Field::TargetDepth, 0).appendTo(f);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: latency [SECONDS]   (default 60)\n"
                              "The byte-to-screen latency of the real console window over a pseudo-terminal.\n";
    int seconds = 60;
    if (argc > 1) {
        const std::string arg = argv[1];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        char* end = nullptr;
        seconds = static_cast<int>(std::strtol(argv[1], &end, 10));
        if (argc > 2 || *end || seconds <= 0) {
            std::fprintf(stderr, "latency: bad arguments\n%s", usage);
            return 2;
        }
    }
    sub::prepareRuntimeDirectory();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    sub::setUpApplication(app);

    int master = -1, slave = -1;
    char name[256] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) return 1;

    sub::SystemClock clock;
    sub::Run run(sub::makeSerialPort(name), clock);
    sub::Console console(run);
    if (!console.start(name)) return 1;
    sub::MainWindow& window = console.window();

    std::mutex lock;
    std::map<QString, Clock::time_point> sent; // depth text -> when its record left
    std::vector<double> latencies;
    QObject::connect(window.findChild<QLineEdit*>("Text1"), &QLineEdit::textChanged, [&](const QString& text) {
        const auto now = Clock::now();
        std::lock_guard guard(lock);
        if (auto it = sent.find(text); it != sent.end()) {
            latencies.push_back(std::chrono::duration<double, std::milli>(now - it->second).count());
            sent.erase(it);
        }
    });

    std::atomic<bool> stop = false;
    std::thread vehicle([&] {
        int depth = 10;
        auto next = Clock::now();
        for (int tick = 0; !stop; ++tick) {
            // A new depth now and then, at a phase that drifts against the console's tick.
            if (tick % 5 == 0) depth = 10 + (depth + 37) % 1200;
            const auto f = frame(depth);
            const QString text = QString::fromUtf8(sub::spacedNumber(5 * (depth - 10)).c_str());
            if (::write(master, f.data(), f.size()) != static_cast<ssize_t>(f.size())) break;
            {
                std::lock_guard guard(lock);
                sent.try_emplace(text, Clock::now());
            }
            next += std::chrono::microseconds(100000 + 7000 * (tick % 3));
            std::this_thread::sleep_until(next);
        }
    });

    QTimer::singleShot(seconds * 1000, [&] { QCoreApplication::exit(0); });
    QApplication::exec();
    stop = true;
    vehicle.join();

    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) return 1;
    std::printf("byte to screen over %d s: %zu changes, median %.1f ms, worst %.1f ms\n", seconds, latencies.size(),
                latencies[latencies.size() / 2], latencies.back());
    return 0;
}
