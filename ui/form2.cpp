#include "ui/form2.h"

#include "serial/commandlink.h"
#include "ui/appsetup.h"
#include "ui/depthentry.h"
#include "ui/form1.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>

namespace sub {

Form2::Form2(form1& main) : QDialog(nullptr), main_(main)
{
    ui.setupUi(this);
    finishForm(*this);
    setAttribute(Qt::WA_DeleteOnClose);

    ui.Text1->installEventFilter(this);
    connect(ui.Text1, &QLineEdit::textEdited, this, &Form2::keepOnlyDepthCharacters);
    connect(ui.Command1, &QPushButton::clicked, this, &Form2::Command1_Click);
    connect(ui.Command2, &QPushButton::clicked, this, &Form2::Command2_Click);
    ui.Text1->setFocus();
}

bool Form2::Text1_KeyPress(const QKeyEvent& key) const
{
    const QList<uint> characters = key.text().toUcs4();
    if (characters.isEmpty()) return false; // Delete, arrows: edit as usual
    const char32_t c = characters.front();
    // Only printable characters would enter the entry; Enter, Tab and the control
    // shortcuts (copy, paste, undo) are no characters of it. Backspace edits.
    if (c < 0x20 || c == 0x7F) return false;
    return !entryAcceptsKey(c);
}

bool Form2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui.Text1 && event->type() == QEvent::KeyPress)
        return Text1_KeyPress(static_cast<const QKeyEvent&>(*event));
    return QDialog::eventFilter(watched, event);
}

void Form2::keepOnlyDepthCharacters(const QString& edited)
{
    // Pasted, dropped or composed text goes past the key filter: keep what it would let in.
    const std::string kept = entryFilter(edited.toStdString());
    if (kept == edited.toStdString()) return;
    const int cursor = ui.Text1->cursorPosition();
    const int keptBeforeCursor =
        static_cast<int>(entryFilter(edited.left(cursor).toStdString()).size());
    ui.Text1->setText(QString::fromStdString(kept));
    ui.Text1->setCursorPosition(keptBeforeCursor);
}

void Form2::keyPressEvent(QKeyEvent* event)
{
    // Escape is bound to nothing: no button is the dialog's cancel button.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool Form2::askRetry(const QString& prompt)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("重新输入"), prompt,
                    QMessageBox::Retry | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Retry);
    return box.exec() == QMessageBox::Retry;
}

void Form2::leave()
{
    leaving_ = true;
    close();
    main_.show();
}

void Form2::Command1_Click()
{
    const QString entry = ui.Text1->text();
    if (entry.isEmpty()) {
        if (askRetry(QStringLiteral("输入为空！"))) {
            ui.Text1->setFocus();
            return;
        }
        leave();
        main_.appendLog("取消设定");
        return;
    }

    main_.appendLog(entry.toStdString() + "米");
    const std::optional<int> value = depthValue(entry.toStdString());
    if (!value) {
        main_.appendLog("设定的深度大于60米！");
        if (askRetry(QStringLiteral("设定的深度大于60米！"))) {
            main_.appendLog("重新设置。");
            ui.Text1->clear();
            ui.Text1->setFocus();
            return;
        }
        leave();
        main_.appendLog("取消设定");
        return;
    }

    main_.sendhexH(targetDepthCommand(*value));
    leave();
}

void Form2::Command2_Click()
{
    main_.appendLog("取消设定");
    leave();
}

void Form2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The main window has just hidden itself: the keyboard belongs to the entry now.
    activateWindow();
    ui.Text1->setFocus();
}

void Form2::closeEvent(QCloseEvent* event)
{
    // Closed by its frame: the same as Cancel, so that the main window comes back.
    if (!leaving_) {
        leaving_ = true;
        main_.appendLog("取消设定");
        main_.show();
    }
    QDialog::closeEvent(event);
}

} // namespace sub
