// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/targetdepthdialog.h"

#include "session/depthentry.h"
#include "ui/appsetup.h"
#include "ui_targetdepthdialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMessageBox>

#include <limits>

namespace sub {

TargetDepthDialog::TargetDepthDialog() : QDialog(nullptr), ui_(std::make_unique<Ui::Form2>())
{
    ui_->setupUi(this);
    finishForm(*this);
    setAttribute(Qt::WA_DeleteOnClose);

    // No length limit: Qt's default would cut a long paste before it is checked.
    ui_->Text1->setMaxLength(std::numeric_limits<int>::max());
    ui_->Text1->installEventFilter(this);
    connect(ui_->Text1, &QLineEdit::textEdited, this, &TargetDepthDialog::checkEdit);
    connect(ui_->Command1, &QPushButton::clicked, this, [this] { emit entered(ui_->Text1->text()); });
    connect(ui_->Command2, &QPushButton::clicked, this, &TargetDepthDialog::cancel);
    ui_->Text1->setFocus();
}

TargetDepthDialog::~TargetDepthDialog() = default;

bool TargetDepthDialog::discardsKey(const QKeyEvent& key) const
{
    const QList<uint> characters = key.text().toUcs4();
    if (characters.isEmpty()) return false; // Delete, arrows: edit as usual
    // Shortcuts (Ctrl+V, Ctrl+Z) are no characters of the entry, whatever text they carry.
    if (key.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    const char32_t c = characters.front();
    // Only printable characters would enter the entry; Enter, Tab and the control
    // shortcuts (copy, paste, undo) are no characters of it. Backspace edits.
    if (c < 0x20 || c == 0x7F) return false;
    return !entryAcceptsKey(c);
}

bool TargetDepthDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->Text1 && event->type() == QEvent::KeyPress)
        return discardsKey(static_cast<const QKeyEvent&>(*event));
    return QDialog::eventFilter(watched, event);
}

void TargetDepthDialog::checkEdit(const QString& edited)
{
    // Typed characters have passed the key filter already; pasted, dropped or composed text
    // has not. Whatever was inserted is kept only when it is a plain number, trimmed of
    // surrounding white space; otherwise the entry stays as it was.
    const QString& before = accepted_;
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < edited.size() && before[prefix] == edited[prefix]) ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < edited.size() - prefix &&
           before[before.size() - 1 - suffix] == edited[edited.size() - 1 - suffix])
        ++suffix;
    const QString inserted = edited.mid(prefix, edited.size() - prefix - suffix);

    if (inserted.isEmpty()) { // a deletion
        accepted_ = edited;
        return;
    }
    const std::optional<std::string> kept = acceptedPaste(inserted.toStdString());
    const QString result = kept ? before.left(prefix) + QString::fromStdString(*kept) + before.right(suffix) : before;
    const int cursor = static_cast<int>(kept ? prefix + static_cast<qsizetype>(kept->size()) : prefix);
    accepted_ = result;
    if (result == edited) return;
    ui_->Text1->setText(result);
    ui_->Text1->setCursorPosition(cursor);
}

void TargetDepthDialog::emptyEntry()
{
    // setText, unlike clear(), leaves nothing to undo: a refused entry cannot come back.
    accepted_.clear();
    ui_->Text1->setText(QString());
}

void TargetDepthDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape is bound to nothing: no button is the dialog's cancel button.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TargetDepthDialog::askRetry(const QString& prompt)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("重新输入"), prompt, QMessageBox::Retry | QMessageBox::Cancel,
                    this);
    box.setDefaultButton(QMessageBox::Retry);
    return box.exec() == QMessageBox::Retry;
}

void TargetDepthDialog::leave()
{
    leaving_ = true;
    close();
}

void TargetDepthDialog::answer(CommandOutcome outcome)
{
    using Outcome = CommandOutcome;
    switch (outcome) {
    case Outcome::Sent:
    case Outcome::LineAway: // refused, and logged so; nothing to enter again
    case Outcome::NotSent: // a replay: the log says so
        leave();
        return;
    case Outcome::Empty:
        if (askRetry(QStringLiteral("输入为空！"))) {
            ui_->Text1->setFocus();
            return;
        }
        break;
    case Outcome::TooDeep:
        if (askRetry(QStringLiteral("设定的深度大于60米！"))) {
            emit retried();
            emptyEntry();
            ui_->Text1->setFocus();
            return;
        }
        break;
    }
    cancel();
}

void TargetDepthDialog::cancel()
{
    emit cancelled();
    leave();
}

void TargetDepthDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The main window has just hidden itself: the keyboard belongs to the entry now.
    activateWindow();
    ui_->Text1->setFocus();
}

void TargetDepthDialog::closeEvent(QCloseEvent* event)
{
    // Closed by its frame: the same as Cancel.
    if (!leaving_) emit cancelled();
    leaving_ = true;
    QDialog::closeEvent(event);
    emit left();
}

} // namespace sub
