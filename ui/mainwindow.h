// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/session.h"
#include "telemetry/field.h"
#include "telemetry/reading.h"
#include "telemetry/statuslog.h"

#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QLineEdit;

namespace Ui {
class form1;
}

namespace sub {

class StatusLogField;

// Each field's control in a form, by the objectName the field table gives it, captioned as the
// table says: its accessible name is the field's label, the label whose buddy it is reads the
// label and a colon, and a label whose unitOf property names it reads the field's unit. Throws
// std::runtime_error, naming the control, when the form lacks one or its caption.
PerField<QLineEdit*> fieldControls(QWidget& form);

// The main window: the ten display fields, the status log and the three buttons. It shows
// the session's state and hands the operator's clicks to it; the run itself is the session's.
class MainWindow final : public QWidget, private TelemetrySink, private LogListener {
    Q_OBJECT
public:
    // Attaches itself to the session for the session's whole life. Throws
    // std::runtime_error, naming the control, when the form lacks a field's control.
    explicit MainWindow(Session& session, QWidget* parent = nullptr);
    ~MainWindow() override;

    // A replay of `file`: the caption says so, and the two command buttons are unavailable,
    // their tooltip saying why; then, the replay has ended.
    void showReplay(const QString& file);
    void markReplayEnd();

    // From hold() to release(), what the ticks and the log bring is kept, and shown at once at
    // the end: a step of the console's timer, which in a replay may play many ticks and many
    // log entries (a jump, a burst of entries at one time), costs one writing of each field and
    // one addition to the log. The log kept meanwhile is no longer than the log field holds.
    void hold();
    void release();
    // A replay plays again from its start: every field and the log empty, as at start.
    void forget();

signals:
    // F2: the operator asks for the depth plot.
    void plotRequested();
    // The operator ends the run: the exit button ("退出") or the window's frame ("关闭主窗口").
    void ending(const QString& why);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void openTargetDepthDialog(); // Command1

private:
    void onTick(const TickReport& report) override;
    void onLogAppended(std::string_view text, const Stamp& at) override;
    void onLogReplaced(std::string_view text, const Stamp& at) override;
    // The values kept since they were last shown, and the freshness as of the last tick.
    void showHeldValues();
    void showFreshness(TimePoint now);

    // How long a field shows that it received a damaged reading.
    static constexpr std::chrono::seconds kDamageCue{5};
    struct Damage {
        Hundredths value = 0;
        TimePoint at;
    };

    std::unique_ptr<Ui::form1> ui_;
    Session& session_;
    PerField<QLineEdit*> fields_;
    PerField<std::optional<Damage>> damaged_; // each field's last damaged reading
    QString replayName_;
    bool held_ = false;
    PerField<std::optional<Hundredths>> heldValues_; // each field's last reading not yet shown
    std::optional<TimePoint> heldNow_;               // the last tick's time, not yet shown
    QString heldLog_;
    bool heldLogReplaces_ = false; // the held text is the log's whole, not an addition
};

} // namespace sub
