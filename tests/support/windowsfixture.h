// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The windows on a session that the test ticks, on a fake clock, and what the window tests
// use to find, press and read their controls.
#include "ui/mainwindow.h"
#include "ui/statuslogfield.h"
#include "ui/targetdepthdialog.h"

#include "sessionfixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QClipboard>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

#include <memory>

// Drives the real main window over a fake session and checks what it shows. The fixture shows the
// window before each test and clicks away a leftover dialog after it; tests in between send ticks
// to the session and mouse or key events to controls found by object name. Message boxes are
// answered from a timer, which has to be set up before the action that opens the box. A separate
// check compares a form's controls with a table of expected positions, fonts and captions.
inline const Bytes kSelfTestFrame{0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x00, 0x95};

inline QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Answers the next modal message box with `button` once it is shown, and records its
// title and text.
struct BoxAnswer {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool seen = false;
};

// Call it before opening the box: a modal box holds up its caller, and the timer fires from the
// event loop the box runs meanwhile. The result is shared with the timer's handler, so it stays
// valid whichever side lets go first; seen stays false if no box came.
inline std::shared_ptr<BoxAnswer> answerNextBox(QMessageBox::StandardButton button)
{
    auto answer = std::make_shared<BoxAnswer>();
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        answer->title = box->windowTitle();
        answer->text = box->text();
        answer->icon = box->icon();
        answer->seen = true;
        // Stopped before the click, so that a second box opened by the first one's answer is not
        // answered too. It is deleted later because its own signal is still being handled here.
        timer->stop();
        timer->deleteLater();
        // Comes last, after title, text and icon are copied, since the click can close the box.
        // The box must offer this button, as the pointer is not checked.
        box->button(button)->click();
    });
    timer->start();
    return answer;
}

inline sub::TargetDepthDialog* openDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<sub::TargetDepthDialog*>(w); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

// A control by its name, as a user or a screen reader finds it.
template <typename T = QWidget>
T* control(QWidget* form, const char* name)
{
    // The search covers all descendants. A missing control is recorded as a failure but does not
    // stop the test, so the caller still gets the null pointer.
    T* found = form->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}
inline QPushButton* button(QWidget* form, const char* name) { return control<QPushButton>(form, name); }
inline QLineEdit* entryOf(QWidget* dialog) { return control<QLineEdit>(dialog, "Text1"); }

// The windows on a session that the test ticks, on a fake clock.
class Windows : public testing::Test {
protected:
    void SetUp() override
    {
        window.show();
        // A fatal failure here keeps the test body from running on a window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        if (sub::TargetDepthDialog* dialog = openDialog()) {
            button(dialog, "Command2")->click();
        }
        // Lets events still queued by the test run while the window and session exist.
        QTest::qWait(0);
    }

    // The main window's button "设定目标深度": the dialog it opens.
    sub::TargetDepthDialog* openTargetDepth()
    {
        QTest::mouseClick(button(&window, "Command1"), Qt::LeftButton);
        // Looked up as soon as the click returns, so the dialog has to be shown without blocking
        // the click.
        sub::TargetDepthDialog* dialog = openDialog();
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
        }
        return dialog;
    }
    void typeAndOk(sub::TargetDepthDialog* dialog, const QString& entry)
    {
        QTest::keyClicks(entryOf(dialog), entry);
        QTest::mouseClick(button(dialog, "Command1"), Qt::LeftButton);
    }
    QString log() const { return logField()->logText(); }
    sub::StatusLogField* logField() const { return window.findChild<sub::StatusLogField*>("Text11"); }
    QLineEdit* field(const char* name) const { return window.findChild<QLineEdit*>(name); }
    void tick(const Bytes& bytes = {}) { run.tick(bytes); }

    // The order of these members matters: port and window refer into run, so it is built first and
    // destroyed last.
    SessionOnFakePort run;
    FakePort& port = run.port;
    sub::MainWindow window{run.session};
};

struct Placed {
    const char* name;
    const char* kind;
    const char* caption;
    int left, top, width, height; // twips
    const char* family;           // nullptr: the window's own
    bool sizesItself = false;
};

inline void expectLayout(QWidget& form, const char* windowFamily, std::initializer_list<Placed> controls)
{
    for (const Placed& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* w = form.findChild<QWidget*>(c.name);
        // Ends the whole check at the first missing control; the later entries are then not looked
        // at.
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className();
        // Fifteen twips make one pixel, and the division drops any remainder: a left of 1210 gives
        // 80.
        EXPECT_EQ(w->pos(), QPoint(c.left / 15, c.top / 15));
        if (c.sizesItself) {
            // For such a control the table's width and height are ignored; it only has to be wide
            // enough for its content.
            EXPECT_GE(w->width(), w->sizeHint().width());
        } else {
            EXPECT_EQ(w->size(), QSize(c.width / 15, c.height / 15));
        }
        const char* family = c.family ? c.family : windowFamily;
        EXPECT_EQ(w->font().family(), u(family));
        // The size follows from the family: 8.25 points for "MS Sans Serif", 15.75 for any other.
        EXPECT_DOUBLE_EQ(w->font().pointSizeF(), std::string(family) == "MS Sans Serif" ? 8.25 : 15.75);
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(label->text(), u(c.caption));
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(button->text(), u(c.caption));
        } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
            EXPECT_EQ(line->text(), u(c.caption));
        }
    }
}
