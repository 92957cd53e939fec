// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTextEdit>

namespace sub {

// The window's status log field: one running text, added to at its end.
//
// Qt lays a paragraph out anew on every change to it, so a log kept as one paragraph would cost
// its whole length on every addition and freeze the window once it is long. Once the last
// paragraph is long, its finished lines become blocks of their own, each exactly one line as the
// paragraph was wrapped: the field looks the same, and an addition costs at most the last
// lines. Those breaks are the field's own: logText() and a copy leave them out.
//
// Additions move neither the operator's caret or selection nor the scroll position.
//
// It holds the last kMostCharacters of the log: beyond that (a replayed log of gigabytes), the
// oldest text goes from its top, so that its memory stays small whatever the log's length.
class StatusLogField : public QTextEdit {
    Q_OBJECT
public:
    // A million characters and more: a pasted depth of a million digits stays whole in it.
    static constexpr qsizetype kMostCharacters = qsizetype{1} << 20;

    explicit StatusLogField(QWidget* parent = nullptr);

    void appendText(const QString& text);
    void replaceText(const QString& text);

    // The log as written, without the breaks the field made for wrapping.
    QString logText() const;

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString logTextBetween(int from, int to) const;
    void foldLastParagraph();
    void keepWithinLimit();
    void unfold();
    void refold();
    template <typename Write>
    void keepingCaretAndScroll(Write write);

    int foldedAtWidth_ = -1; // the text width the lines were folded for
};

} // namespace sub

using sub::StatusLogField;
