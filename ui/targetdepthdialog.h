// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "session/session.h"

#include <QDialog>

#include <memory>

class QKeyEvent;

namespace Ui {
class Form2;
}

namespace sub {

// The target-depth dialog: created when the operator opens it, destroyed when it closes.
// Not modal and owned by no window. It says what the operator did (an entry confirmed, a
// retry, a cancel) and is told what became of an entry; it knows nothing of the window it
// came from, which shows itself again when the dialog has left.
class TargetDepthDialog final : public QDialog {
    Q_OBJECT
public:
    TargetDepthDialog();
    ~TargetDepthDialog() override;

    // What became of the entry last confirmed: the dialog leaves, or asks to enter again.
    void answer(CommandOutcome outcome);

signals:
    void entered(const QString& entry); // OK, or Enter
    void retried();                     // a refused entry is to be entered again
    void cancelled();                   // Cancel, the frame's close box, or no retry
    void left();                        // closed, whichever way

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void checkEdit(const QString& edited);

private:
    // The key filter: true when the typed character must not enter the entry.
    bool discardsKey(const QKeyEvent& key) const;
    void emptyEntry();
    bool askRetry(const QString& prompt);
    void cancel();
    void leave();

    std::unique_ptr<Ui::Form2> ui_;
    QString accepted_; // the entry as it stood after the last edit it kept
    bool leaving_ = false; // by one of its own ways out, not its frame
};

} // namespace sub
