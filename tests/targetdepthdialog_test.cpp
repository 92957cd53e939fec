// SPDX-License-Identifier: GPL-3.0-or-later
// The target-depth dialog, opened from the main window: its form, its entry, its answers.
#include "ui/targetdepthdialog.h"

#include <QClipboard>
#include <QPointer>

#include "windowsfixture.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Positions in the table are in twips, fifteen to a pixel: Text1 at 2640, 600 with size 2535 by
// 495 must stand at pixel 176, 40 and measure 169 by 33. The labels marked true at the end of
// their row size themselves to their text.
TEST_F(Windows, DialogLayout)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), u("Form2"));
    EXPECT_EQ(dialog->size(), QSize(432, 175));
    // The dialog is neither modal nor a child of the main window. Openers and helpers must
    // therefore look for it among the top-level windows, and its lifetime is not tied to a parent.
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->parentWidget(), nullptr);
    expectLayout(*dialog, "楷体_GB2312", {
        {"Label2", "QLabel", "请设定潜艇深度:", 120, 720, 2475, 315, nullptr, true},
        {"Text1", "QLineEdit", "", 2640, 600, 2535, 495, nullptr},
        {"Label1", "QLabel", "米", 5280, 720, 330, 315, nullptr, true},
        {"Command1", "QPushButton", "确定", 960, 1680, 1695, 615, nullptr},
        {"Command2", "QPushButton", "取消", 3720, 1680, 1815, 615, nullptr},
    });
    EXPECT_TRUE(button(dialog, "Command1")->isDefault());
    EXPECT_EQ(entryOf(dialog)->accessibleName(), u("请设定潜艇深度"));
}

// One entry typed into the dialog, the frames it must send, and the tail of the log line it must
// leave.
struct DialogCase {
    const char* entry;
    std::vector<Bytes> frames;
    const char* log; // after "    设定目标深度:"
};

TEST_F(Windows, DialogSendsTheDepthOfEachEntry)
{
    // The depth goes out in twentieths of a metre, low byte first, and the last byte is the low
    // byte of the sum from the third byte on. For 12.5 that is 250, or FA 00, and 10+80+06+FA+00 =
    // 190 hex gives 90. Halves round to the even neighbour: 0.125 is 2.5 and sends 2, 0.375 is 7.5
    // and sends 8. A lone point counts as zero, and 1.2.3 is read as 1.2, sending 24.
    const DialogCase cases[] = {
        {"12.5", {{0xB3, 0x8F, 0x10, 0x80, 0x06, 0xFA, 0x00, 0x90}}, "12.5米"},
        {"60", {{0xB3, 0x8F, 0x10, 0x80, 0x06, 0xB0, 0x04, 0x4A}}, "60米"},
        {".", {{0xB3, 0x8F, 0x10, 0x80, 0x06, 0x00, 0x00, 0x96}}, ".米"},
        {"1.2.3", {{0xB3, 0x8F, 0x10, 0x80, 0x06, 0x18, 0x00, 0xAE}}, "1.2.3米"},
        {"60.02", {{0xB3, 0x8F, 0x10, 0x80, 0x06, 0xB0, 0x04, 0x4A}}, "60.02米"},
        {"0.125", {{0xB3, 0x8F, 0x10, 0x80, 0x06, 0x02, 0x00, 0x98}}, "0.125米"},
        {"0.375", {{0xB3, 0x8F, 0x10, 0x80, 0x06, 0x08, 0x00, 0x9E}}, "0.375米"},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.entry);
        // The log and the recorded writes outlive each round, so both are emptied; otherwise the
        // exact comparisons below would also see the previous entry's text and frame.
        logField()->replaceText("");
        port.writes.clear();
        sub::TargetDepthDialog* dialog = openTargetDepth();
        ASSERT_TRUE(dialog);
        // The entry has the focus as soon as the dialog opens, so a depth can be typed without a
        // click first.
        EXPECT_EQ(QApplication::focusWidget(), entryOf(dialog));
        typeAndOk(dialog, u(c.entry));
        EXPECT_EQ(port.writes, c.frames);
        // The log repeats the entry as it was typed, not the depth read from it: 60.02 is logged
        // as 60.02 although the frame carries 1200, which is 60 metres.
        EXPECT_EQ(log(), u("    设定目标深度:") + u(c.log));
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(openDialog(), nullptr);
    }
}

TEST_F(Windows, TooDeepEntryIsLoggedAndRefused)
{
    // 60.03 is the nearest refusal to the limit: it makes 1200.6 twentieths, which rounds to 1201,
    // one past the 1200 of 60 metres. 60.02 makes 1200.4, rounds to 1200 and is accepted.
    for (const char* entry : {"60.03", "99999"}) {
        SCOPED_TRACE(entry);
        logField()->replaceText("");
        sub::TargetDepthDialog* dialog = openTargetDepth();
        // The answer is set up before OK is clicked, because the click does not return until the
        // message box has been closed.
        auto answer = answerNextBox(QMessageBox::Cancel);
        typeAndOk(dialog, u(entry));
        EXPECT_TRUE(answer->seen);
        EXPECT_EQ(answer->title, u("重新输入"));
        EXPECT_EQ(answer->text, u("设定的深度大于60米！"));
        EXPECT_EQ(answer->icon, QMessageBox::Warning);
        // A refused depth must leave no frame at all. The list needs no clearing between the two
        // entries, since neither may add to it.
        EXPECT_TRUE(port.writes.empty());
        EXPECT_EQ(log(), u("    设定目标深度:") + u(entry) + u("米设定的深度大于60米！取消设定"));
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(openDialog(), nullptr);
    }
}

TEST_F(Windows, TooDeepThenRetryEmptiesTheEntry)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    auto answer = answerNextBox(QMessageBox::Retry);
    typeAndOk(dialog, "70");
    EXPECT_TRUE(answer->seen);
    // Retry keeps the same dialog open instead of making a new one, so the pointer obtained at the
    // start can be used for the second entry.
    EXPECT_EQ(openDialog(), dialog);
    EXPECT_TRUE(entryOf(dialog)->text().isEmpty());
    EXPECT_EQ(dialog->focusWidget(), entryOf(dialog));
    typeAndOk(dialog, "12");
    // Both attempts share one log line. The prefix was written when the dialog opened, so the
    // retry adds its remark and the new depth without a second prefix.
    EXPECT_EQ(log(), u("    设定目标深度:70米设定的深度大于60米！重新设置。12米"));
    ASSERT_EQ(port.writes.size(), 1u);
    // 12 metres are 240 twentieths, F0 00, and 96+F0 = 186 hex leaves 86 as the last byte.
    EXPECT_EQ(port.writes[0], (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x06, 0xF0, 0x00, 0x86}));
}

TEST_F(Windows, EmptyEntryAsksAgain)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    auto retry = answerNextBox(QMessageBox::Retry);
    QTest::mouseClick(button(dialog, "Command1"), Qt::LeftButton);
    EXPECT_TRUE(retry->seen);
    EXPECT_EQ(retry->text, u("输入为空！"));
    EXPECT_EQ(retry->title, u("重新输入"));
    EXPECT_EQ(openDialog(), dialog);
    EXPECT_EQ(dialog->focusWidget(), entryOf(dialog));
    // An empty entry followed by Retry adds nothing to the log, unlike a depth that is too great,
    // which is logged together with its refusal.
    EXPECT_EQ(log(), u("    设定目标深度:"));

    auto cancel = answerNextBox(QMessageBox::Cancel);
    QTest::mouseClick(button(dialog, "Command1"), Qt::LeftButton);
    EXPECT_TRUE(cancel->seen);
    EXPECT_EQ(openDialog(), nullptr);
    EXPECT_EQ(log(), u("    设定目标深度:取消设定"));
    EXPECT_TRUE(port.writes.empty());
}

TEST_F(Windows, MessageBoxButtonsAreChinese)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    auto* timer = new QTimer(dialog);
    QStringList captions;
    // The captions have to be read while the box is up, and the click below is blocked for that
    // time, so a timer reads them and then presses Cancel to let the click return.
    QObject::connect(timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            captions = {box->button(QMessageBox::Retry)->text(), box->button(QMessageBox::Cancel)->text()};
            box->button(QMessageBox::Cancel)->click();
        }
    });
    timer->start(10);
    QTest::mouseClick(button(dialog, "Command1"), Qt::LeftButton);
    ASSERT_EQ(captions.size(), 2);
    // Looking for the word inside the caption, rather than comparing the whole, leaves room for a
    // shortcut mark that Qt's button texts may carry.
    EXPECT_TRUE(captions[0].contains(u("重试"))) << captions[0].toStdString();
    EXPECT_TRUE(captions[1].contains(u("取消"))) << captions[1].toStdString();
}

TEST_F(Windows, CancelAndFrameCloseReturnToTheMainWindow)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    QTest::keyClicks(entryOf(dialog), "12");
    QTest::mouseClick(button(dialog, "Command2"), Qt::LeftButton);
    // The 12 that was typed does not reach the log on Cancel; an entry is logged when OK is
    // pressed.
    EXPECT_EQ(log(), u("    设定目标深度:取消设定"));
    EXPECT_TRUE(window.isVisible());

    dialog = openTargetDepth();
    // A QPointer turns null when its object is destroyed, which makes the deletion after closing
    // visible without touching freed memory.
    QPointer<sub::TargetDepthDialog> guard(dialog);
    dialog->close(); // as the window frame's close box does
    EXPECT_EQ(log(), u("    设定目标深度:取消设定    设定目标深度:取消设定"));
    EXPECT_TRUE(window.isVisible());
    QTest::qWait(0);
    // Deferred deletions are held back until the event loop gets to them, so they are delivered
    // here explicitly before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull()); // destroyed once closed
    EXPECT_TRUE(port.writes.empty());
}

TEST_F(Windows, EnterPressesOkAndEscapeDoesNothing)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    QTest::keyClicks(entryOf(dialog), "12.5");
    // Escape closes an ordinary QDialog. It is tried from the entry and from a button, since the
    // key goes first to the widget that has the focus.
    QTest::keyClick(entryOf(dialog), Qt::Key_Escape);
    QTest::keyClick(button(dialog, "Command2"), Qt::Key_Escape);
    EXPECT_EQ(openDialog(), dialog);
    QTest::keyClick(entryOf(dialog), Qt::Key_Return);
    EXPECT_EQ(openDialog(), nullptr);
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x06, 0xFA, 0x00, 0x90}));
}

TEST_F(Windows, KeyFilterKeepsOnlyDigitsAndPointsAndBackspaceEdits)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    QLineEdit* entry = entryOf(dialog);
    // Of these ten keys, 1, 2, the point and 5 get through, which leaves 12.5.
    QTest::keyClicks(entry, "a1-2 b.+5e");
    EXPECT_EQ(entry->text(), "12.5");
    QTest::keyClick(entry, Qt::Key_Backspace);
    EXPECT_EQ(entry->text(), "12.");
    // The caret moves to just before the point, so Delete has a character to its right to remove
    // and 12 remains.
    QTest::keyClick(entry, Qt::Key_Left);
    QTest::keyClick(entry, Qt::Key_Delete);
    EXPECT_EQ(entry->text(), "12");
}

TEST_F(Windows, PasteIsTakenWholeOrRefusedWhole)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    QLineEdit* entry = entryOf(dialog);
    // A paste is not filtered like typing: if the trimmed text holds a character that is neither a
    // digit nor a point, nothing goes in. Filtering 1e1 would leave 11, and the last case would
    // become 12, depths nobody wrote.
    const struct {
        const char* name;
        QString before, pasted, after;
    } cases[] = {
        {"number", "", "12.5", "12.5"},
        {"trimmed", "", " 12.5\n", "12.5"},
        {"into the entry", "1", "2.5", "12.5"},
        {"comma", "", "1,5", ""},
        {"exponent", "", "1e1", ""},
        {"hex", "", "0x10", ""},
        {"full-width", "", u("１２.５"), ""},
        {"minus", "7", "-5", "7"},
        {"letters amid digits", "", "1" + QString(50000, 'x') + "2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry is emptied with keys, so that each case starts from the state a user would
        // leave behind.
        QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(entry, Qt::Key_Backspace);
        QTest::keyClicks(entry, c.before);
        QApplication::clipboard()->setText(c.pasted);
        QTest::keyClick(entry, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(entry->text(), c.after);
    }
    EXPECT_EQ(log(), u("    设定目标深度:")); // nothing logged for a paste
}

TEST_F(Windows, LongPasteSendsTheDepthItSays)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    // At 40,002 characters the text is longer than the 32,767 a QLineEdit holds by default. Cut at
    // that length it would be nothing but zeros and would send a depth of 0.
    QApplication::clipboard()->setText(QString(40000, '0') + "12");
    QTest::keyClick(entryOf(dialog), Qt::Key_V, Qt::ControlModifier);
    QTest::mouseClick(button(dialog, "Command1"), Qt::LeftButton);
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x06, 0xF0, 0x00, 0x86})); // 12 m
}

// A million characters go in and are logged in work that grows with their length (the
// status log lays a long addition out piece by piece): answered in about a second here
// where it once took most of a minute.
TEST_F(Windows, AMillionCharacterPasteIsTakenAndLoggedWhole)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    const QString huge = QString(1000000, '0') + "12";
    QApplication::clipboard()->setText(huge);
    QTest::keyClick(entryOf(dialog), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(entryOf(dialog), Qt::Key_Return);
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x06, 0xF0, 0x00, 0x86})); // 12 m
    // The log must hold the leading zeros too, all 1,000,002 characters, although the frame is the
    // same as for a plain 12.
    EXPECT_EQ(log(), u("    设定目标深度:") + huge + u("米"));
}

TEST_F(Windows, RefusedEntryCannotBeUndoneBack)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    auto retry = answerNextBox(QMessageBox::Retry);
    typeAndOk(dialog, "70");
    ASSERT_TRUE(retry->seen);
    QLineEdit* entry = entryOf(dialog);
    // The undo history has to go with the refused text; otherwise this key would bring 70 back
    // into the entry.
    QTest::keyClick(entry, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(entry->text(), "");
    // The entry still edits as before.
    QTest::keyClicks(entry, "125");
    QTest::keyClick(entry, Qt::Key_Backspace);
    EXPECT_EQ(entry->text(), "12");
    QTest::keyClick(entry, Qt::Key_Return);
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x06, 0xF0, 0x00, 0x86}));
}

} // namespace
