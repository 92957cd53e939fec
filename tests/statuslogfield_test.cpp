// SPDX-License-Identifier: GPL-3.0-or-later
// The status log field as the main window holds it.
#include "ui/statuslogfield.h"

#include <QClipboard>
#include <QScrollBar>
#include <QTextBlock>

#include "windowsfixture.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST_F(Windows, AppendingToTheLogMovesNeitherCaretNorScroll)
{
    logField()->replaceText(QString(4000, 'x'));
    QTextEdit* t = logField();
    QTextCursor c = t->textCursor();
    c.setPosition(10);
    c.setPosition(20, QTextCursor::KeepAnchor);
    t->setTextCursor(c);
    t->verticalScrollBar()->setValue(5);
    const int scroll = t->verticalScrollBar()->value();
    run.session.note("系统自检:");
    EXPECT_TRUE(log().endsWith(u("系统自检:")));
    EXPECT_EQ(t->textCursor().anchor(), 10);
    EXPECT_EQ(t->textCursor().position(), 20);
    EXPECT_EQ(t->verticalScrollBar()->value(), scroll);
}

// A plain text field set up as the log field and holding `text` as the one paragraph it is.
struct OneParagraph {
    OneParagraph(const QTextEdit& like, const QString& text)
    {
        field.setFont(like.font());
        field.setPalette(like.palette());
        field.setFrameStyle(like.frameStyle());
        field.setVerticalScrollBarPolicy(like.verticalScrollBarPolicy());
        field.setHorizontalScrollBarPolicy(like.horizontalScrollBarPolicy());
        field.setReadOnly(true);
        field.resize(like.size());
        field.setPlainText(text);
        field.show();
        (void)QTest::qWaitForWindowExposed(&field);
    }
    QTextEdit field;
};

QImage seen(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The log looks, scrolled anywhere, as the one paragraph of its text would.
void expectLooksAsOneParagraph(QTextEdit& log, const QString& text)
{
    OneParagraph paragraph(log, text);
    QScrollBar* ours = log.verticalScrollBar();
    QScrollBar* theirs = paragraph.field.verticalScrollBar();
    ASSERT_EQ(ours->maximum(), theirs->maximum());
    for (const int at : {0, theirs->maximum() / 2, theirs->maximum()}) {
        SCOPED_TRACE(at);
        ours->setValue(at);
        theirs->setValue(at);
        EXPECT_EQ(seen(log), seen(paragraph.field));
    }
}

TEST_F(Windows, LongLogIsShownCopiedAndReadAsOneParagraph)
{
    // What a long session appends: entries of every length, refusals and self-test results.
    const QString entries[] = {u("    设定目标深度:"), u("12.5米"), u("设定的深度大于60米！"), u("取消设定"),
                               u("电机3自检成功！"), QString(300, '7') + u("米"), u("0.05米")};
    QString written;
    for (int i = 0; i < 600; ++i) {
        const QString& entry = entries[i % std::size(entries)];
        run.session.note(entry.toStdString());
        written += entry;
    }
    sub::StatusLogField* t = logField();
    EXPECT_EQ(t->logText(), written);
    // An addition lays out only the last lines, not the whole log.
    EXPECT_LT(t->document()->lastBlock().length(), 1000);
    expectLooksAsOneParagraph(*t, written);

    // Folded for one width, shown at another.
    t->resize(t->width() - 97, t->height() + 40);
    EXPECT_EQ(t->logText(), written);
    expectLooksAsOneParagraph(*t, written);

    t->selectAll();
    t->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), written);
}

} // namespace
