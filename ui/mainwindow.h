// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/commandlink.h"
#include "serial/serialport.h"
#include "telemetry/field.h"
#include "telemetry/freshness.h"
#include "telemetry/reading.h"
#include "telemetry/receivepoll.h"
#include "telemetry/selftest.h"
#include "ui/statuslogview.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class QLineEdit;

namespace Ui {
class form1;
}

namespace sub {

class StatusLogField;

// The main window: the ten display fields, the status log and the three buttons. It owns
// the port's use, the 100 ms poll timer, the receive poll and the self-test; the stream
// logic itself is in the core.
class MainWindow final : public QWidget, private TelemetrySink {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 100;
    // The accessible description of a field whose value is more than a second old.
    static constexpr const char* kStaleDescription = "超过1秒未更新";

    explicit MainWindow(SerialPort& port, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Opens port 1 and starts polling it. False when the port could not be opened (the
    // error has been reported then).
    bool openPort();

    StatusLogView& statusLog() { return log_; }

    // Further consumers of every tick's readings (a plot, a recording, the link cue).
    void addTelemetrySink(TelemetrySink& sink) { sinks_.push_back(&sink); }

signals:
    // F2: the operator asks for the depth plot.
    void plotRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void pollPort();              // Timer1
    void openTargetDepthDialog(); // Command1
    void startSelfTest();         // Command2
    void quit();                  // Command3

private:
    StatusLogField& setUpForm();
    void onTick(const TickReport& report) override;
    void showFreshness(Freshness::Clock::time_point now);
    void portFailed(const PortError& error);

    std::unique_ptr<Ui::form1> ui_;
    SerialPort& port_;
    CommandLink link_;
    StatusLogView log_;
    SelfTest selfTest_;
    ReceivePoll poll_;
    QTimer pollTimer_;
    PerField<QLineEdit*> fields_;
    Freshness freshness_;
    std::vector<TelemetrySink*> sinks_;
};

} // namespace sub
