#pragma once

#include "ui_form2.h"

#include <QDialog>

class QKeyEvent;

namespace sub {

class form1;

// The target-depth dialog: created when the operator opens it, destroyed when it closes.
// Not modal and owned by no window; the main window stays hidden while it is open.
class Form2 final : public QDialog {
    Q_OBJECT
public:
    explicit Form2(form1& main);

    Ui::Form2 ui;

public slots:
    void Command1_Click(); // OK
    void Command2_Click(); // Cancel

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The key filter: true when the typed character must not enter the entry.
    bool Text1_KeyPress(const QKeyEvent& key) const;
    void keepOnlyDepthCharacters(const QString& edited);
    bool askRetry(const QString& prompt);
    void leave();

    form1& main_;
    bool leaving_ = false;
};

} // namespace sub
