// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dive/run.h"

#include <QTimer>

#include <string>

namespace sub {

// A run with no window and no display: a timer tells it when a tick is due, and each status
// log entry goes to stdout as it is added, one line each, its time of day first
// (18:52:27.123 系统自检:), through the process's writer of stdout and stderr
// (stdio/standardstreams.h), so that a reader that stops reading (a terminal held by Ctrl+S, a
// stalled journal) holds up neither the line nor the recording; the last line says why the run
// ended, as the recording's does. The run outlives it.
class HeadlessConsole final : private LogListener {
public:
    explicit HeadlessConsole(Run& run);
    ~HeadlessConsole() override;

    // Starts the run on the device (a replay: its capture) and then the timer; false when it
    // could not start (said on stderr).
    bool start(const std::string& device);

private:
    void onLogAppended(std::string_view text, const Stamp& at) override;
    void onLogReplaced(std::string_view text, const Stamp& at) override { onLogAppended(text, at); }

    Run& run_;
    QTimer timer_;
};

} // namespace sub
