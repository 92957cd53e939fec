// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

namespace sub {

// Ends the program the ordinary way on SIGTERM, SIGINT and SIGHUP: the signal handler only
// writes the signal's number to a pipe, and the event loop then leaves with status
// 128 + the signal, so that the windows, the recording and the port (its lock file and
// exclusive claim) are closed as on any other exit.
class SignalExit final : public QObject {
    Q_OBJECT
public:
    explicit SignalExit(QObject* parent = nullptr);
    ~SignalExit() override;

private:
    void onSignal();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace sub
