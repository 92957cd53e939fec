// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/statuslogfield.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <vector>

namespace sub {
namespace {

// A log this long is folded into lines; from then on, each line as soon as it is finished, so an
// addition lays out no more than the last line and itself.
constexpr int kFoldLength = 512;
// The longest piece of an addition laid out at once.
constexpr qsizetype kPieceLength = 4 * kFoldLength;
// Block state of a block that continues the line before it: the break in front is the field's.
constexpr int kContinuesLine = 1;

} // namespace

StatusLogField::StatusLogField(QWidget* parent) : QTextEdit(parent) {}

template <typename Write>
void StatusLogField::keepingCaretAndScroll(Write write)
{
    const int scroll = verticalScrollBar()->value();
    const QTextCursor caret = textCursor();
    const int anchor = caret.anchor();
    const int position = caret.position();

    write();

    QTextCursor restored(document());
    const int last = document()->characterCount() - 1;
    restored.setPosition(std::min(anchor, last));
    restored.setPosition(std::min(position, last), QTextCursor::KeepAnchor);
    setTextCursor(restored);
    // Folding moves the operator's cursor along with the text it stands in; the lines stay.
    foldLastParagraph();
    verticalScrollBar()->setValue(scroll);
}

void StatusLogField::appendText(const QString& text)
{
    // A long addition (a huge pasted depth) goes in by pieces, each folded before the next,
    // so that it is laid out a few lines at a time: Qt's wrapping of one long paragraph
    // costs far more than its length.
    qsizetype at = 0;
    do {
        qsizetype length = std::min(kPieceLength, text.size() - at);
        if (at + length < text.size() && text[at + length - 1].isHighSurrogate()) --length; // a character whole
        keepingCaretAndScroll([&] {
            QTextCursor end(document());
            end.movePosition(QTextCursor::End);
            end.insertText(text.mid(at, length));
        });
        at += length;
    } while (at < text.size());
    keepWithinLimit();
}

void StatusLogField::replaceText(const QString& text)
{
    // A long text goes in by pieces, as a long addition does.
    keepingCaretAndScroll([&] {
        foldedAtWidth_ = -1;
        setPlainText(text.size() > kPieceLength ? QString() : text);
    });
    if (text.size() > kPieceLength) appendText(text);
}

void StatusLogField::keepWithinLimit()
{
    // Cut an eighth below the limit at once, so that the front is cut now and then, not at
    // every addition.
    const int length = document()->characterCount() - 1;
    if (length <= kMostCharacters) return;
    keepingCaretAndScroll([&] {
        QTextCursor front(document());
        front.setPosition(static_cast<int>(length - kMostCharacters * 7 / 8), QTextCursor::KeepAnchor);
        front.removeSelectedText();
    });
}

void StatusLogField::foldLastParagraph()
{
    const QTextBlock last = document()->lastBlock();
    if (foldedAtWidth_ == -1 && last.length() - 1 < kFoldLength) return;
    // Asking where the paragraph lies lays it out at the field's width (nothing, while the field
    // has no width yet: it is folded when it gets one).
    document()->documentLayout()->blockBoundingRect(last);
    const QTextLayout* lines = last.layout();
    std::vector<int> lineStarts;
    for (int i = 1; i < lines->lineCount(); ++i) lineStarts.push_back(last.position() + lines->lineAt(i).textStart());
    if (lineStarts.empty()) return;

    // One edit, so the lines are laid out once, after all of them are made; and front to back,
    // so each break goes into a block not laid out yet (a laid-out one is cleared line by line).
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    int breaksBefore = 0;
    for (const int start : lineStarts) {
        cursor.setPosition(start + breaksBefore++);
        cursor.insertBlock();
        cursor.block().setUserState(kContinuesLine);
    }
    cursor.endEditBlock();
    foldedAtWidth_ = document()->pageSize().toSize().width();
}

void StatusLogField::unfold()
{
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (QTextBlock block = document()->lastBlock(); block.isValid(); block = block.previous()) {
        if (block.userState() != kContinuesLine) continue;
        cursor.setPosition(block.position());
        cursor.deletePreviousChar();
    }
    cursor.endEditBlock();
    foldedAtWidth_ = -1;
}

void StatusLogField::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    // From the event loop: a resize can come from inside Qt's handling of a document change.
    if (foldedAtWidth_ != -1) QMetaObject::invokeMethod(this, &StatusLogField::refold, Qt::QueuedConnection);
}

void StatusLogField::refold()
{
    // Lines folded for another width would break where this one does not: fold them anew.
    if (foldedAtWidth_ == -1 || document()->pageSize().toSize().width() == foldedAtWidth_) return;
    unfold();
    foldLastParagraph();
}

QString StatusLogField::logTextBetween(int from, int to) const
{
    QString text;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        const int begin = block.position();
        if (begin > from && block.userState() != kContinuesLine) text += QLatin1Char('\n');
        const int start = std::max(from, begin) - begin;
        const int end = std::min(to, begin + block.length() - 1) - begin;
        text += QStringView(block.text()).mid(start, end - start);
    }
    return text;
}

QString StatusLogField::logText() const { return logTextBetween(0, document()->characterCount() - 1); }

QMimeData* StatusLogField::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();
    auto* data = new QMimeData;
    data->setText(logTextBetween(selection.selectionStart(), selection.selectionEnd()));
    return data;
}

} // namespace sub
