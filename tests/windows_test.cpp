// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/appsetup.h"
#include "ui/console.h"
#include "ui/mainwindow.h"
#include "ui/statuslogfield.h"
#include "ui/targetdepthdialog.h"
#include "ui/windowicon.h"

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

#include <cmath>

#include <functional>

namespace {

// The contrast ratio of two colours, as WCAG 2 defines it (from 1:1 to 21:1).
double contrastRatio(const QColor& a, const QColor& b)
{
    // The relative luminance: each channel is first turned from its stored sRGB value into linear
    // light, then weighted by how bright the eye finds it, with green counting most.
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // Taking the larger over the smaller makes the order of the arguments irrelevant. Black on
    // white gives (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

using namespace std::chrono_literals;
// The last byte is the low byte of the sum from the third byte on: 10 + 80 + 05 + 00 + 00 = 95
// hex.
const Bytes kSelfTestFrame{0xB3, 0x8F, 0x10, 0x80, 0x05, 0x00, 0x00, 0x95};

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// Answers the next modal message box with `button` once it is shown, and records its
// title and text.
struct BoxAnswer {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Stays false if no box came up, so a test can tell a missing box from one whose texts were
    // empty.
    bool seen = false;
};

// Call this before the action that opens the box. A modal box runs its own event loop inside that
// action, so the answer must come from a timer already running. The result is shared between the
// caller and the timer's handler, and its fields are filled in by the time the action returns.
std::shared_ptr<BoxAnswer> answerNextBox(QMessageBox::StandardButton button)
{
    auto answer = std::make_shared<BoxAnswer>();
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Nothing modal is up yet, or it is not a message box: the timer keeps looking every ten
        // milliseconds.
        if (!box) return;
        // Everything is recorded before the button is clicked, since the click closes the box.
        answer->title = box->windowTitle();
        answer->text = box->text();
        answer->icon = box->icon();
        answer->seen = true;
        timer->stop();
        // The timer cannot be deleted directly from its own signal, so it is left to the event
        // loop. Stopping it first makes sure it does not go on to answer a later box.
        timer->deleteLater();
        box->button(button)->click();
    });
    timer->start();
    return answer;
}

// Looks among the top-level windows, as the dialog has no parent to be found through. Hidden ones
// are passed over, because a closed dialog exists until its deferred deletion runs.
sub::TargetDepthDialog* openDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<sub::TargetDepthDialog*>(w); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

// A control by its name, as a user or a screen reader finds it.
template <typename T = QWidget>
T* control(QWidget* form, const char* name)
{
    // A missing control is recorded as a failure, but the null pointer is still returned and the
    // test goes on.
    T* found = form->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}
QPushButton* button(QWidget* form, const char* name) { return control<QPushButton>(form, name); }
QLineEdit* entryOf(QWidget* dialog) { return control<QLineEdit>(dialog, "Text1"); }

// The windows on a session that the test ticks, on a fake clock.
class Windows : public testing::Test {
protected:
    // Waits until the window is really on the screen, since the tests send it clicks and keys and
    // check the focus.
    void SetUp() override
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override
    {
        // A test may end with the dialog still open, either by design or because an ASSERT left it
        // early. Cancel closes it the normal way while the window and the session still exist.
        if (sub::TargetDepthDialog* dialog = openDialog()) {
            button(dialog, "Command2")->click();
        }
        // One pass of the event loop handles what closing has posted before the members are
        // destroyed.
        QTest::qWait(0);
    }

    // The main window's button "设定目标深度": the dialog it opens.
    sub::TargetDepthDialog* openTargetDepth()
    {
        // The click opens the dialog before it returns, so it can be looked up straight away.
        QTest::mouseClick(button(&window, "Command1"), Qt::LeftButton);
        sub::TargetDepthDialog* dialog = openDialog();
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            // Keys and focus checks depend on the dialog being the active window, which the window
            // system grants a little later.
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
        }
        return dialog;
    }
    // If the entry is refused, the click on OK returns after the message box has been answered;
    // answerNextBox must then have been called beforehand.
    void typeAndOk(sub::TargetDepthDialog* dialog, const QString& entry)
    {
        QTest::keyClicks(entryOf(dialog), entry);
        QTest::mouseClick(button(dialog, "Command1"), Qt::LeftButton);
    }
    QString log() const { return logField()->logText(); }
    sub::StatusLogField* logField() const { return window.findChild<sub::StatusLogField*>("Text11"); }
    QLineEdit* field(const char* name) const { return window.findChild<QLineEdit*>(name); }
    void tick(const Bytes& bytes = {}) { run.tick(bytes); }

    // The order of these members matters: the port refers into run and the window is built on its
    // session, so run must be made first and destroyed last.
    SessionOnFakePort run;
    FakePort& port = run.port;
    sub::MainWindow window{run.session};
};

// The expected place, type and text of one control, found by its object name.
struct Placed {
    const char* name;
    const char* kind;
    const char* caption;
    int left, top, width, height; // twips
    const char* family;           // nullptr: the window's own
    // Set for labels whose width follows their text. Their width and height in the table are then
    // not compared, as they depend on the installed font.
    bool sizesItself = false;
};

// Checks each listed control against a form, converting twips to pixels by dividing by 15. A
// failure names the control through the trace; a missing one ends the check, since nothing further
// could be read from it.
void expectLayout(QWidget& form, const char* windowFamily, std::initializer_list<Placed> controls)
{
    for (const Placed& c : controls) {
        SCOPED_TRACE(c.name);
        QWidget* w = form.findChild<QWidget*>(c.name);
        ASSERT_NE(w, nullptr);
        // Asks for the type or one derived from it, so the log's own StatusLogField passes as a
        // QTextEdit.
        EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className();
        EXPECT_EQ(w->pos(), QPoint(c.left / 15, c.top / 15));
        if (c.sizesItself) {
            // The label must at least be wide enough not to cut off its caption.
            EXPECT_GE(w->width(), w->sizeHint().width());
        } else {
            EXPECT_EQ(w->size(), QSize(c.width / 15, c.height / 15));
        }
        const char* family = c.family ? c.family : windowFamily;
        EXPECT_EQ(w->font().family(), u(family));
        // The size follows from the family: 8.25 points for MS Sans Serif and 15.75 for the other
        // faces in the tables.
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

TEST_F(Windows, MainWindowLayout)
{
    EXPECT_EQ(window.windowTitle(), u("潜水艇上位程序机"));
    EXPECT_EQ(window.size(), QSize(651, 579));
    EXPECT_EQ(window.font().family(), u("楷体_GB2312"));
    const char* ms = "MS Sans Serif";
    // A few rows worked out: Text11 at 960, 840 with size 8295 by 1455 must be at pixel 64, 56 and
    // measure 553 by 97; Command3 at 7080, 6960 must be at 472, 464.
    expectLayout(window, "楷体_GB2312", {
        {"Label11", "QLabel", "系统的当前状态：", 960, 240, 2760, 435, nullptr},
        {"Text11", "QTextEdit", "", 960, 840, 8295, 1455, ms},
        {"Label1", "QLabel", "当前深度：", 720, 2640, 900, 195, ms, true},
        {"Text1", "QLineEdit", "", 1680, 2520, 2415, 375, ms},
        {"Label12", "QLabel", "米", 4200, 2520, 330, 315, nullptr, true},
        {"Label2", "QLabel", "目标深度：", 720, 3120, 900, 195, ms, true},
        {"Text2", "QLineEdit", "", 1680, 3000, 2415, 375, ms},
        {"Label13", "QLabel", "米", 4200, 3000, 330, 315, nullptr, true},
        {"Command2", "QPushButton", "系统自检", 7080, 3120, 1695, 615, nullptr},
        {"Command1", "QPushButton", "设定目标深度", 7080, 4320, 1695, 975, nullptr},
        {"Command3", "QPushButton", "退出", 7080, 6960, 1815, 735, "仿宋_GB2312"},
        {"Label3", "QLabel", "电机1调节量：", 720, 4080, 1215, 255, ms},
        {"Label4", "QLabel", "电机2调节量：", 720, 4560, 1215, 255, ms},
        {"Label5", "QLabel", "电机3调节量：", 720, 5040, 1215, 255, ms},
        {"Label6", "QLabel", "电机4调节量：", 720, 5520, 1170, 195, ms, true},
        {"Label7", "QLabel", "电机5调节量：", 720, 6000, 1170, 195, ms, true},
        {"Label8", "QLabel", "电机6调节量：", 720, 6480, 1170, 195, ms, true},
        {"Label9", "QLabel", "电机7调节量：", 720, 6960, 1170, 195, ms, true},
        {"Label10", "QLabel", "电机8调节量：", 720, 7440, 1170, 195, ms, true},
        {"Text3", "QLineEdit", "", 2040, 3960, 2415, 375, ms},
        {"Text4", "QLineEdit", "", 2040, 4440, 2415, 375, ms},
        {"Text5", "QLineEdit", "", 2040, 4920, 2415, 375, ms},
        {"Text6", "QLineEdit", "", 2040, 5400, 2415, 375, ms},
        {"Text7", "QLineEdit", "", 2040, 5880, 2415, 375, ms},
        {"Text8", "QLineEdit", "", 2040, 6360, 2415, 375, ms},
        {"Text9", "QLineEdit", "", 2040, 6840, 2415, 375, ms},
        {"Text10", "QLineEdit", "", 2040, 7320, 2415, 375, ms},
    });
}

TEST_F(Windows, DialogLayout)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), u("Form2"));
    EXPECT_EQ(dialog->size(), QSize(432, 175));
    // Not modal and without a parent: the dialog stands as a window of its own, and openDialog has
    // to search the top-level windows for it.
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->parentWidget(), nullptr);
    // OK and Cancel differ slightly in width by design of the table: 1695 twips make 113 pixels
    // and 1815 make 121.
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

TEST_F(Windows, FieldsAreNamedAfterTheirLabelsAndReadOnly)
{
    // The accessible name is the label's text without its colon, so that a screen reader announces
    // each field by what it shows.
    const std::pair<const char*, const char*> names[] = {
        {"Text1", "当前深度"}, {"Text2", "目标深度"}, {"Text3", "电机1调节量"}, {"Text4", "电机2调节量"},
        {"Text5", "电机3调节量"}, {"Text6", "电机4调节量"}, {"Text7", "电机5调节量"},
        {"Text8", "电机6调节量"}, {"Text9", "电机7调节量"}, {"Text10", "电机8调节量"},
        {"Text11", "系统的当前状态"}};
    for (const auto& [name, accessible] : names) {
        QWidget* w = window.findChild<QWidget*>(name);
        ASSERT_TRUE(w) << name;
        EXPECT_EQ(w->accessibleName(), u(accessible)) << name;
        // The field is given the focus and then typed into, so an empty text afterwards shows that
        // it refused the keys, not that they went elsewhere.
        w->setFocus();
        QTest::keyClicks(w, "12");
        if (auto* line = qobject_cast<QLineEdit*>(w)) {
            EXPECT_TRUE(line->text().isEmpty()) << name;
        }
    }
    // The log is not a QLineEdit and is skipped in the loop, so its refusal of the typed keys is
    // checked here.
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(logField()->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(logField()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The log is written for hours: it must not keep an undo history of every write.
    EXPECT_FALSE(logField()->isUndoRedoEnabled());
}

// Where the console's fonts are installed, each control is drawn from one face without Qt's
// font merging; that face must then hold every character the control can show.
TEST_F(Windows, EachControlsFaceHoldsEveryCharacterItShows)
{
    // Stands for whatever may appear in the fields and the log: the prompts, the refusals, the
    // self-test results, the recording notice and the characters of a number. A new log text with
    // new characters belongs here as well.
    const QString written = u("    设定目标深度:12.5米取消设定设定的深度大于60米！重新设置。输入为空！系统自检:"
                              "电机12345678自检成功！记录已停止：磁盘已满写入失败0123456789.- ");
    sub::TargetDepthDialog* dialog = openTargetDepth();
    ASSERT_TRUE(dialog);
    for (QWidget* form : {static_cast<QWidget*>(&window), static_cast<QWidget*>(dialog)}) {
        // Matching the names of the forms' own controls leaves out the helper widgets that Qt
        // creates inside them, such as scroll bars.
        for (QWidget* w : form->findChildren<QWidget*>(QRegularExpression("^(Text|Label|Command)\\d+$"))) {
            SCOPED_TRACE(w->objectName().toStdString());
            EXPECT_TRUE(w->font().styleStrategy() & QFont::NoFontMerging);
            QString shown;
            if (auto* label = qobject_cast<QLabel*>(w)) shown = label->text();
            if (auto* button = qobject_cast<QPushButton*>(w)) shown = button->text();
            // Labels and buttons are checked for the caption they have, while the edit fields are
            // checked for all that could be written to them later, since they are empty now.
            if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w)) shown = written;
            const QFontMetrics metrics(w->font());
            for (const QChar c : shown) EXPECT_TRUE(metrics.inFont(c)) << QString(c).toStdString();
        }
    }
}

TEST(WindowIcon, IsEachPictureAsQtDecodesIt)
{
    const QIcon icon = sub::windowIcon();
    for (const int size : {32, 16}) {
        SCOPED_TRACE(size);
        // The pixels as drawn (the colour space Qt's reader notes is no part of them).
        const auto asShown = [](const QPixmap& p) {
            // Both pictures are brought to one pixel format before comparison; otherwise equal
            // pictures stored differently would not match. The byte array takes a copy, so it
            // outlives the image.
            const QImage image = p.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
        };
        const QByteArray picture = asShown(QPixmap(QString(":/icons/submarine-%1.png").arg(size)));
        // Four bytes a pixel, so 4096 for the picture of 32. This also catches a resource that
        // could not be loaded: its picture would be empty, and two empty ones would compare equal.
        ASSERT_EQ(picture.size(), size * size * 4);
        EXPECT_EQ(asShown(icon.pixmap(size, size)), picture);
    }
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{32, 32}, {16, 16}}));
}

TEST_F(Windows, FocusOrder)
{
    // Fourteen stops and then Command1 again, which shows that the order closes into a ring.
    // Text11 being followed by another stop means that Tab leaves the log instead of being taken
    // as text.
    const char* order[] = {"Command1", "Text1", "Command2", "Text2", "Text3", "Text4", "Text5", "Text6",
                           "Text7", "Text8", "Text9", "Text10", "Command3", "Text11", "Command1"};
    button(&window, "Command1")->setFocus();
    for (const char* name : order) {
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_EQ(QApplication::focusWidget()->objectName(), name);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // With no default button here, Enter in a field does not set off a command.
    for (auto* b : {button(&window, "Command1"), button(&window, "Command2"), button(&window, "Command3")}) EXPECT_FALSE(b->isDefault());
}

TEST_F(Windows, TelemetryReachesTheFieldsAtTheNextTick)
{
    // After the four leading bytes come three records of four bytes, each ending in a value with
    // its low byte first. 2C 01 is 300: as the depth it shows 300 / 20 - 0.5 = 14.5, as the target
    // depth 300 / 20 = 15 without the half metre taken off. The motor's 84 03 is 900 and shows as
    // 60%.
    tick({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01, 0x01, 0x87, 0x84, 0x03, 0x10, 0x86, 0x2C, 0x01});
    EXPECT_EQ(field("Text1")->text(), " 14.5");
    EXPECT_EQ(field("Text3")->text(), " 60%");
    EXPECT_EQ(field("Text2")->text(), "15");

    // Behind the dialog, too: the window is hidden but the session goes on.
    sub::TargetDepthDialog* dialog = openTargetDepth();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(window.isVisible());
    // The records go on without the leading bytes, which were needed once at the start. BA 04 is
    // 1210, so the depth is 1210 / 20 - 0.5 = 60; the second record reports motor 2's self-test.
    tick({0x10, 0x87, 0xBA, 0x04, 0x10, 0x85, 0x02, 0x00});
    EXPECT_EQ(field("Text1")->text(), " 60");
    button(dialog, "Command2")->click();
    EXPECT_TRUE(window.isVisible());
    // The self-test result arrived while the dialog was open, so it stands in the log between the
    // dialog's opening words and its cancellation.
    EXPECT_EQ(log(), u("    设定目标深度:电机2自检成功！取消设定"));
}

TEST_F(Windows, AppendingToTheLogMovesNeitherCaretNorScroll)
{
    // Enough text to need scrolling; in a short log the scroll position could not move and the
    // test would prove nothing.
    logField()->replaceText(QString(4000, 'x'));
    QTextEdit* t = logField();
    QTextCursor c = t->textCursor();
    c.setPosition(10);
    // Selects from 10 to 20. Both ends are checked below, since an addition made through the
    // visible cursor would drop the selection.
    c.setPosition(20, QTextCursor::KeepAnchor);
    t->setTextCursor(c);
    t->verticalScrollBar()->setValue(5);
    // The value is read back because the scroll bar limits it to its range.
    const int scroll = t->verticalScrollBar()->value();
    run.session.note("系统自检:");
    EXPECT_TRUE(log().endsWith(u("系统自检:")));
    EXPECT_EQ(t->textCursor().anchor(), 10);
    EXPECT_EQ(t->textCursor().position(), 20);
    EXPECT_EQ(t->verticalScrollBar()->value(), scroll);
}

// A plain text field set up as the log field and holding `text` as the one paragraph it is.
struct OneParagraph {
    // Copies what affects the layout and the look of the log: font, colours, frame, scroll bar
    // policies and size. If one of these differed, the lines would break elsewhere and the
    // pictures could not match.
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

// Converting to a format without transparency leaves just the visible colours to compare.
QImage seen(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The log looks, scrolled anywhere, as the one paragraph of its text would.
void expectLooksAsOneParagraph(QTextEdit& log, const QString& text)
{
    OneParagraph paragraph(log, text);
    QScrollBar* ours = log.verticalScrollBar();
    QScrollBar* theirs = paragraph.field.verticalScrollBar();
    // Equal scroll ranges mean that both texts are equally tall, which must hold before the same
    // scroll value can show the same lines in both.
    ASSERT_EQ(ours->maximum(), theirs->maximum());
    // Compares the top, the middle and the end, so a line break that differs somewhere in between
    // shows up as shifted lines further down.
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
    // Seven entries taken in turn 600 times, making 85 full rounds and five more: 85 * 345 + 39 =
    // 29,364 characters.
    for (int i = 0; i < 600; ++i) {
        const QString& entry = entries[i % std::size(entries)];
        run.session.note(entry.toStdString());
        written += entry;
    }
    sub::StatusLogField* t = logField();
    // The log is kept in several blocks, yet logText must give back the text without a trace of
    // where it was divided.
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
    // Qt puts a line break between blocks when it copies a selection, so the log has to take these
    // out for the clipboard to match.
    EXPECT_EQ(QApplication::clipboard()->text(), written);
}

TEST_F(Windows, SelfTestButtonStartsAFreshLogAndSendsOneFrame)
{
    // An entry from before, which the button must wipe: the log below holds the self-test's
    // heading alone.
    run.session.note("old");
    QTest::mouseClick(button(&window, "Command2"), Qt::LeftButton);
    EXPECT_EQ(log(), u("系统自检:"));
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], kSelfTestFrame);
}

// One entry with the frames it must send and the log text it must leave.
struct DialogCase {
    const char* entry;
    std::vector<Bytes> frames;
    const char* log; // after "    设定目标深度:"
};

TEST_F(Windows, DialogSendsTheDepthOfEachEntry)
{
    // Each depth is sent as twentieths of a metre, low byte first. 60 makes 1200, or B0 04, and 96
    // + B0 + 04 = 14A hex ends the frame with 4A. 60.02 makes 1200.4 and sends the same frame.
    // 0.125 and 0.375 pin the rounding of halves to the even number, 2.5 to 2 and 7.5 to 8;
    // ordinary rounding up would send 3 for the first.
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
        // The window and port are shared by all the entries of this test, so the log and the
        // recorded frames are emptied before each.
        logField()->replaceText("");
        port.writes.clear();
        sub::TargetDepthDialog* dialog = openTargetDepth();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(QApplication::focusWidget(), entryOf(dialog));
        typeAndOk(dialog, u(c.entry));
        EXPECT_EQ(port.writes, c.frames);
        // The entry is logged as typed, even where the depth sent differs: a lone point is logged
        // as a point and sent as 0.
        EXPECT_EQ(log(), u("    设定目标深度:") + u(c.log));
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(openDialog(), nullptr);
    }
}

TEST_F(Windows, TooDeepEntryIsLoggedAndRefused)
{
    // The first value sits just past the limit, as 60.03 * 20 = 1200.6 rounds to 1201 against a
    // limit of 1200; the second is far beyond it.
    for (const char* entry : {"60.03", "99999"}) {
        SCOPED_TRACE(entry);
        logField()->replaceText("");
        sub::TargetDepthDialog* dialog = openTargetDepth();
        auto answer = answerNextBox(QMessageBox::Cancel);
        typeAndOk(dialog, u(entry));
        EXPECT_TRUE(answer->seen);
        EXPECT_EQ(answer->title, u("重新输入"));
        EXPECT_EQ(answer->text, u("设定的深度大于60米！"));
        EXPECT_EQ(answer->icon, QMessageBox::Warning);
        EXPECT_TRUE(port.writes.empty());
        // The log records the refused entry, the reason and the cancellation in that order, on the
        // line begun when the dialog opened.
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
    EXPECT_EQ(openDialog(), dialog);
    EXPECT_TRUE(entryOf(dialog)->text().isEmpty());
    // Asks the dialog for its own focus widget rather than the application's, so the check does
    // not depend on the dialog having become the active window again after the box closed.
    EXPECT_EQ(dialog->focusWidget(), entryOf(dialog));
    typeAndOk(dialog, "12");
    // The second attempt continues the same line: 70, its refusal, the remark that it is set
    // again, then 12.
    EXPECT_EQ(log(), u("    设定目标深度:70米设定的深度大于60米！重新设置。12米"));
    ASSERT_EQ(port.writes.size(), 1u);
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
    // Retrying after an empty entry leaves the log as it was when the dialog opened; the Cancel
    // further down is what adds to it.
    EXPECT_EQ(log(), u("    设定目标深度:"));

    // The first answer's timer stopped after one box, so the second box needs an answer of its
    // own.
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
    // answerNextBox records the title and the text but not the captions, so this test uses its own
    // timer. It must be running before the click, which does not return while the box is open.
    auto* timer = new QTimer(dialog);
    QStringList captions;
    QObject::connect(timer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            captions = {box->button(QMessageBox::Retry)->text(), box->button(QMessageBox::Cancel)->text()};
            box->button(QMessageBox::Cancel)->click();
        }
    });
    timer->start(10);
    QTest::mouseClick(button(dialog, "Command1"), Qt::LeftButton);
    ASSERT_EQ(captions.size(), 2);
    EXPECT_TRUE(captions[0].contains(u("重试"))) << captions[0].toStdString();
    EXPECT_TRUE(captions[1].contains(u("取消"))) << captions[1].toStdString();
}

TEST_F(Windows, CancelAndFrameCloseReturnToTheMainWindow)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    QTest::keyClicks(entryOf(dialog), "12");
    QTest::mouseClick(button(dialog, "Command2"), Qt::LeftButton);
    EXPECT_EQ(log(), u("    设定目标深度:取消设定"));
    EXPECT_TRUE(window.isVisible());

    dialog = openTargetDepth();
    // Becomes null when the dialog is destroyed, so the deletion can be checked without using the
    // old pointer.
    QPointer<sub::TargetDepthDialog> guard(dialog);
    dialog->close(); // as the window frame's close box does
    // Closing by the frame is logged exactly like Cancel, and the second opening continues the
    // same log instead of starting a new one.
    EXPECT_EQ(log(), u("    设定目标深度:取消设定    设定目标深度:取消设定"));
    EXPECT_TRUE(window.isVisible());
    QTest::qWait(0);
    // Delivers the pending deletion explicitly, as it would otherwise wait for the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull()); // destroyed once closed
    EXPECT_TRUE(port.writes.empty());
}

TEST_F(Windows, EnterPressesOkAndEscapeDoesNothing)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    QTest::keyClicks(entryOf(dialog), "12.5");
    QTest::keyClick(entryOf(dialog), Qt::Key_Escape);
    // Tried on a button as well, because a filter on the entry alone would let Escape through from
    // here.
    QTest::keyClick(button(dialog, "Command2"), Qt::Key_Escape);
    EXPECT_EQ(openDialog(), dialog);
    // Enter in the entry presses the default button, which DialogLayout shows to be OK.
    QTest::keyClick(entryOf(dialog), Qt::Key_Return);
    EXPECT_EQ(openDialog(), nullptr);
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], (Bytes{0xB3, 0x8F, 0x10, 0x80, 0x06, 0xFA, 0x00, 0x90}));
}

TEST_F(Windows, KeyFilterKeepsOnlyDigitsAndPointsAndBackspaceEdits)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    QLineEdit* entry = entryOf(dialog);
    // The letters, the minus, the blank and the plus are dropped one by one as they are typed, and
    // 12.5 is left. Editing keys are not caught by the filter, as the steps below show.
    QTest::keyClicks(entry, "a1-2 b.+5e");
    EXPECT_EQ(entry->text(), "12.5");
    QTest::keyClick(entry, Qt::Key_Backspace);
    EXPECT_EQ(entry->text(), "12.");
    QTest::keyClick(entry, Qt::Key_Left);
    QTest::keyClick(entry, Qt::Key_Delete);
    EXPECT_EQ(entry->text(), "12");
}

TEST_F(Windows, PasteIsTakenWholeOrRefusedWhole)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    QLineEdit* entry = entryOf(dialog);
    // Exponents, hexadecimal and full-width digits are refused although number parsers or digit
    // tests may accept them. The minus case starts from 7 to show that a refused paste also leaves
    // the existing entry alone.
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
        // Empties the entry by keys before each case, so the text before the paste is exactly the
        // one in the table.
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
    // Longer than QLineEdit's default limit of 32,767 characters, which would cut off the final 12
    // and turn the depth into 0 without a word.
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
    EXPECT_EQ(log(), u("    设定目标深度:") + huge + u("米"));
}

TEST_F(Windows, RefusedEntryCannotBeUndoneBack)
{
    sub::TargetDepthDialog* dialog = openTargetDepth();
    auto retry = answerNextBox(QMessageBox::Retry);
    typeAndOk(dialog, "70");
    ASSERT_TRUE(retry->seen);
    QLineEdit* entry = entryOf(dialog);
    // Emptying the entry must also clear its undo history, or Ctrl+Z would restore the refused 70.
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

TEST_F(Windows, SilentFieldsDimAfterASecondAndRecoverAtTheNextRecord)
{
    const QString stale = u("超过1秒未更新");
    tick({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01, 0x01, 0x87, 0x84, 0x03});
    EXPECT_EQ(field("Text1")->text(), " 14.5");
    EXPECT_EQ(field("Text1")->accessibleDescription(), "");
    const QColor normal = field("Text1")->palette().color(QPalette::Text);

    // Motor 1 keeps coming, the depth does not: a second and more.
    for (int i = 0; i < 5; ++i) {
        tick({0x01, 0x87, 0x84, 0x03});
        tick();
    }
    EXPECT_EQ(field("Text1")->accessibleDescription(), ""); // a second exactly is fresh still
    // The eleventh tick takes the depth past one second, while motor 1, with a record in this same
    // tick, stays fresh. Each field therefore has its own age.
    tick({0x01, 0x87, 0x84, 0x03});
    EXPECT_EQ(field("Text1")->accessibleDescription(), stale);
    EXPECT_EQ(field("Text1")->text(), " 14.5"); // its value is kept
    EXPECT_NE(field("Text1")->palette().color(QPalette::Text), normal);
    // Readable on the field, and still plainly unlike a live value.
    const QColor grey = field("Text1")->palette().color(QPalette::Text);
    // Two demands that pull against each other: at least 4.5 to 1 against the background to be
    // readable, and at least 3 to 1 against the normal text colour to be told from a live value.
    EXPECT_GE(contrastRatio(grey, field("Text1")->palette().color(QPalette::Base)), 4.5);
    EXPECT_GE(contrastRatio(grey, normal), 3.0);
    EXPECT_EQ(field("Text3")->accessibleDescription(), "");
    EXPECT_EQ(field("Text2")->accessibleDescription(), ""); // never had a value: empty, not stale
    EXPECT_EQ(field("Text2")->text(), "");

    // One new record brings back both the colour and the empty description, even though its value
    // is the same as before.
    tick({0x10, 0x87, 0x2C, 0x01});
    EXPECT_EQ(field("Text1")->accessibleDescription(), "");
    EXPECT_EQ(field("Text1")->palette().color(QPalette::Text), normal);
    EXPECT_TRUE(log().isEmpty()); // nothing logged for it
}

TEST_F(Windows, ExitButtonEndsTheProgram)
{
    // The click must come when the event loop is already running, since a request to quit made
    // before exec would have no effect.
    QTimer::singleShot(50, button(&window, "Command3"), [this] { QTest::mouseClick(button(&window, "Command3"), Qt::LeftButton); });
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST(FieldControls, AFormWithoutAFieldsControlIsRefusedByName)
{
    QWidget form;
    // Makes Text1 to Text9 and leaves out Text10, so the error has one missing control to name.
    for (int n = 1; n <= 9; ++n) (new QLineEdit(&form))->setObjectName(QString("Text%1").arg(n));
    try {
        sub::fieldControls(form);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Text10"), std::string::npos) << e.what();
    }
    (new QLineEdit(&form))->setObjectName("Text10");
    // With the tenth field added the form is complete. The log, Text11, is not among the fields
    // and need not be there.
    EXPECT_EQ(sub::fieldControls(form)[sub::Field::Motor8]->objectName(), "Text10");
}

// The console whole on a fake port: its timer reads the port and ticks the session.
class ConsoleOnFakePort : public testing::Test {
protected:
    // Starts the console as the program does, with its timer running, so these tests wait in real
    // time instead of ticking a fake clock.
    void SetUp() override
    {
        ASSERT_TRUE(console.start("/dev/ttyS0"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    }
    sub::MainWindow& window() { return console.window(); }
    QTimer* pollTimer() { return window().findChild<QTimer*>("Timer1"); }

    // Declared in the order of their dependence: the session uses the port and the console uses
    // both, so they are destroyed the other way round. The session is given an empty function for
    // its pauses and so does not sleep.
    FakePort port;
    sub::Session session{port, [](std::chrono::milliseconds) {}};
    sub::Console console{port, session};
};

TEST_F(ConsoleOnFakePort, StartUpOpensPortOneWithEveryFieldEmpty)
{
    EXPECT_EQ(port.openedDevice, "/dev/ttyS0");
    EXPECT_TRUE(port.opened);
    EXPECT_TRUE(pollTimer()->isActive());
    EXPECT_EQ(pollTimer()->interval(), 100);
    for (int n = 1; n <= 11; ++n) {
        auto* w = window().findChild<QWidget*>(QString("Text%1").arg(n));
        if (auto* line = qobject_cast<QLineEdit*>(w)) {
            EXPECT_TRUE(line->text().isEmpty()) << n;
        }
    }
    // Time for about two of the timer's 100 millisecond intervals. Just one read is required
    // below, which leaves room for a slow machine.
    QTest::qWait(250);
    EXPECT_TRUE(window().findChild<sub::StatusLogField*>("Text11")->logText().isEmpty());
    EXPECT_GE(port.reads, 1);
    EXPECT_EQ(QApplication::focusWidget(), button(&window(), "Command1"));
}

TEST_F(ConsoleOnFakePort, TheTimerFeedsWhatThePortReadsToTheWindow)
{
    // 2C 01 is 300, shown as 300 / 20 - 0.5 = 14.5. Nothing here ticks the session, so the value
    // can reach the field through the timer alone.
    port.feed({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01});
    QTest::qWait(250);
    EXPECT_EQ(window().findChild<QLineEdit*>("Text1")->text(), " 14.5");
}

TEST_F(ConsoleOnFakePort, PortFailureIsReportedAndEndsTheProgram)
{
    // The failure is raised from inside the event loop, because the console ends the program by
    // leaving exec with 1.
    QTimer::singleShot(50, &window(), [this] { port.fail({9, "Resource error"}); });
    EXPECT_EQ(QApplication::exec(), 1);
    EXPECT_FALSE(pollTimer()->isActive());
}

TEST_F(ConsoleOnFakePort, UnderReconnectAPortFailureGreysEveryFieldAtOnceAndEndsNothing)
{
    // Reconnection has to be switched on before the failure; without it the same failure ends the
    // program, as in the test above.
    session.reconnectWhenLost();
    port.feed({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01});
    QTest::qWait(250);
    port.openError = sub::PortError{1, "No such file or directory"}; // and not back yet

    QTimer::singleShot(50, &window(), [this] { port.fail({9, "Resource error"}); });
    // An exit code that differs from the 0 of a normal exit and the 1 of a port failure, so it
    // proves that the loop ran until this timer ended it.
    QTimer::singleShot(400, &window(), [] { QCoreApplication::exit(42); });
    EXPECT_EQ(QApplication::exec(), 42); // nothing else ended the run
    // The timer must go on after the loss, since its ticks drive the attempts to reconnect.
    EXPECT_TRUE(pollTimer()->isActive());
    // Greyed well before the second a silent line takes.
    EXPECT_EQ(window().findChild<QLineEdit*>("Text1")->accessibleDescription(),
              QString::fromUtf8(sub::MainWindow::kStaleDescription));
    // The notice stands in the log once, although the timer has gone on ticking with the port
    // still refusing to open.
    EXPECT_EQ(window().findChild<sub::StatusLogField*>("Text11")->logText(), QString::fromUtf8("串口已断开，正在重新连接…"));
}

// A hang-up or an unplugged adapter: the values that were fresh a moment ago grey at once,
// as the error is reported, not a second later (the timer has stopped by then).
TEST_F(ConsoleOnFakePort, ALostLineGreysEveryValueAtOnce)
{
    // Gives the depth and motor 1 a value but leaves the target depth without one, so both kinds
    // of field are there when the line is lost.
    port.feed({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01, 0x01, 0x87, 0x84, 0x03});
    QTest::qWait(250);
    auto* depth = window().findChild<QLineEdit*>("Text1");
    const QColor live = depth->palette().color(QPalette::Text);
    // Raised as soon as exec starts, when the values are far less than a second old, so age cannot
    // be what turns them grey.
    QTimer::singleShot(0, &window(), [this] { port.fail({9, "Resource error"}); });
    EXPECT_EQ(QApplication::exec(), 1);
    for (const char* name : {"Text1", "Text3"}) {
        auto* field = window().findChild<QLineEdit*>(name);
        EXPECT_EQ(field->accessibleDescription(), u("超过1秒未更新")) << name;
        EXPECT_NE(field->palette().color(QPalette::Text), live) << name;
    }
    EXPECT_EQ(window().findChild<QLineEdit*>("Text2")->accessibleDescription(), ""); // never had a value
}

} // namespace
