// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

#include <memory>

class QKeyEvent;

namespace Ui {
class Form2;
}

namespace sub {

class CommandLink;
class StatusLog;

// The target-depth dialog: created when the operator opens it, destroyed when it closes.
// Not modal and owned by no window; the main window stays hidden while it is open and is
// shown again on every way out.
class TargetDepthDialog final : public QDialog {
    Q_OBJECT
public:
    TargetDepthDialog(StatusLog& log, CommandLink& link, QWidget& mainWindow);
    ~TargetDepthDialog() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void confirm(); // Command1, OK
    void cancel();  // Command2
    void checkEdit(const QString& edited);

private:
    // The key filter: true when the typed character must not enter the entry.
    bool discardsKey(const QKeyEvent& key) const;
    void emptyEntry();
    bool askRetry(const QString& prompt);
    void leave();

    std::unique_ptr<Ui::Form2> ui_;
    StatusLog& log_;
    CommandLink& link_;
    QWidget& mainWindow_;
    QString accepted_; // the entry as it stood after the last edit it kept
    bool leaving_ = false;
};

} // namespace sub
