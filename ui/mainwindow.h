// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/session.h"
#include "telemetry/field.h"
#include "telemetry/reading.h"
#include "telemetry/statuslog.h"

#include <QWidget>

#include <memory>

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
    void showFreshness(TimePoint now);

    std::unique_ptr<Ui::form1> ui_;
    Session& session_;
    PerField<QLineEdit*> fields_;
};

} // namespace sub
