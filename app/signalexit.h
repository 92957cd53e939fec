// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

namespace sub {

// Ends the program the ordinary way on SIGTERM, SIGINT, SIGHUP and SIGQUIT: the signal
// handler only writes the signal's number to a pipe, and the event loop then leaves with
// status 128 + the signal, so that the windows, the recording and the port (its lock file
// and exclusive claim) are closed as on any other exit. SIGUSR1, SIGUSR2 and SIGALRM are
// ignored while it lives: the console uses none of them, and a stray one (a script's
// log-rotation nudge or timer sent to the wrong process) must not end a dive.
class SignalExit final : public QObject {
    Q_OBJECT
public:
    explicit SignalExit(QObject* parent = nullptr);
    ~SignalExit() override;

signals:
    // Just before the event loop is told to leave.
    void received(int number);

private:
    void onSignal();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace sub
