// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on a session: its form, what it shows, what its buttons do.
#include "telemetry/fieldtable.h"
#include "ui/mainwindow.h"
#include "ui/readonlyfield.h"
#include "ui/utf8text.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "colours.h"
#include "windowsfixture.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

using colours::contrastRatio;

TEST_F(Windows, MainWindowLayout)
{
    EXPECT_EQ(window.windowTitle(), u("潜水艇上位程序机"));
    EXPECT_EQ(window.size(), QSize(651, 579));
    EXPECT_EQ(window.font().family(), u("楷体_GB2312"));
    const char* ms = "MS Sans Serif";
    // The positions and sizes in the rows are not window pixels: Text11 would end at 960 + 8295 =
    // 9255 in a window 651 wide. They are in a finer unit, which has to be scaled before it is
    // compared.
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
    // Every field of the table is among them, under its caption.
    QStringList captions;
    for (const QLabel* label : window.findChildren<QLabel*>()) captions << label->text();
    // Ties the form to the field table, so that a row added to the table without its control and
    // caption on the form fails here. A caption is the row's label with a full-width colon; that
    // it belongs to the right control is not checked here.
    for (const sub::FieldRow& row : sub::kFieldTable) {
        EXPECT_NE(window.findChild<QLineEdit*>(sub::fromUtf8(row.control)), nullptr) << row.control;
        EXPECT_TRUE(captions.contains(sub::fromUtf8(row.label) + u("："))) << row.label;
    }
}

TEST_F(Windows, FieldsAreNamedAfterTheirLabelsAndReadOnly)
{
    std::vector<std::pair<QString, QString>> names;
    for (const sub::FieldRow& row : sub::kFieldTable) names.emplace_back(sub::fromUtf8(row.control), sub::fromUtf8(row.label));
    // The log is no row of the field table, hence the one name more than kFieldCount.
    names.emplace_back("Text11", u("系统的当前状态"));
    ASSERT_EQ(names.size(), sub::kFieldCount + 1);
    for (const auto& [name, accessible] : names) {
        SCOPED_TRACE(name.toStdString());
        QWidget* w = window.findChild<QWidget*>(name);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->accessibleName(), accessible);
        w->setFocus();
        // The keys go to the focused control as a user's would. A line edit is checked at once and
        // must still be empty; the log is no QLineEdit, so the cast gives null and its text is
        // checked after the loop.
        QTest::keyClicks(w, "12");
        if (auto* line = qobject_cast<QLineEdit*>(w)) {
            EXPECT_TRUE(line->text().isEmpty());
        }
    }
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(logField()->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(logField()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The log is written for hours: it must not keep an undo history of every write.
    EXPECT_FALSE(logField()->isUndoRedoEnabled());
}

TEST_F(Windows, FocusOrder)
{
    // Command1 stands at both ends to show that the chain closes. Text11 comes just before the
    // last entry, so the log has to pass Tab on instead of taking it as text.
    const char* order[] = {"Command1", "Text1", "Command2", "Text2", "Text3", "Text4", "Text5", "Text6",
                           "Text7", "Text8", "Text9", "Text10", "Command3", "Text11", "Command1"};
    button(&window, "Command1")->setFocus();
    for (const char* name : order) {
        // Stops the test when nothing has the focus, as the next lines use the pointer.
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_EQ(QApplication::focusWidget()->objectName(), name);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (auto* b : {button(&window, "Command1"), button(&window, "Command2"), button(&window, "Command3")}) EXPECT_FALSE(b->isDefault());
}

TEST_F(Windows, TelemetryReachesTheFieldsAtTheNextTick)
{
    // Values are sent low byte first. 0x2C 0x01 is 300, and as a depth (300 - 10) * 5 = 1450
    // hundredths, 14.5 m. 0x84 0x03 is 900, and as a motor (900 - 750) * 40 = 6000 hundredths,
    // 60%. The target has no offset: 300 * 5 = 1500, 15 m. Depth and motor texts start with a
    // space, the target's does not.
    tick({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01, 0x01, 0x87, 0x84, 0x03, 0x10, 0x86, 0x2C, 0x01});
    EXPECT_EQ(field("Text1")->text(), " 14.5");
    EXPECT_EQ(field("Text3")->text(), " 60%");
    EXPECT_EQ(field("Text2")->text(), "15");

    // Behind the dialog, too: the window is hidden but the session goes on.
    sub::TargetDepthDialog* dialog = openTargetDepth();
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(window.isVisible());
    // The depth raw value is now 301, (301 - 10) * 5 = 1455 hundredths. The second record is the
    // self-test result of motor 2, which shows in the log and not in a field.
    tick({0x10, 0x87, 0x2D, 0x01, 0x10, 0x85, 0x02, 0x00});
    EXPECT_EQ(field("Text1")->text(), " 14.55");
    button(dialog, "Command2")->click();
    EXPECT_TRUE(window.isVisible());
    // The parts stand in the order they happened: the dialog opened, the record came while the
    // window was hidden, the dialog was cancelled.
    EXPECT_EQ(log(), u("    设定目标深度:电机2自检成功！取消设定"));
}

TEST_F(Windows, SelfTestButtonStartsAFreshLogAndSendsOneFrame)
{
    // Something has to be in the log beforehand, or the check below could not tell a fresh log
    // from one that was appended to.
    run.session.note("old");
    QTest::mouseClick(button(&window, "Command2"), Qt::LeftButton);
    EXPECT_EQ(log(), u("系统自检:"));
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0], kSelfTestFrame);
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
        // Two ticks a turn, ten in all, make the second. Motor 1 is heard on every other tick, so
        // it never comes near the limit, which shows that staleness is judged field by field.
        tick({0x01, 0x87, 0x84, 0x03});
        tick();
    }
    EXPECT_EQ(field("Text1")->accessibleDescription(), ""); // a second exactly is fresh still
    // The eleventh tick without a depth takes its age past one second.
    tick({0x01, 0x87, 0x84, 0x03});
    EXPECT_EQ(field("Text1")->accessibleDescription(), stale);
    EXPECT_EQ(field("Text1")->text(), " 14.5"); // its value is kept
    EXPECT_NE(field("Text1")->palette().color(QPalette::Text), normal);
    // Readable on the field, and still plainly unlike a live value.
    const QColor grey = field("Text1")->palette().color(QPalette::Text);
    // The two bounds pull against each other: a grey closer to the background is easier to tell
    // from a live value but harder to read.
    EXPECT_GE(contrastRatio(grey, field("Text1")->palette().color(QPalette::Base)), 4.5);
    EXPECT_GE(contrastRatio(grey, normal), 3.0);
    EXPECT_EQ(field("Text3")->accessibleDescription(), "");
    EXPECT_EQ(field("Text2")->accessibleDescription(), ""); // never had a value: empty, not stale
    EXPECT_EQ(field("Text2")->text(), "");

    tick({0x10, 0x87, 0x2C, 0x01});
    EXPECT_EQ(field("Text1")->accessibleDescription(), "");
    EXPECT_EQ(field("Text1")->palette().color(QPalette::Text), normal);
    EXPECT_TRUE(log().isEmpty()); // nothing logged for it
}

// A reading damaged on the line (a depth of 1315.25 m, a motor at 24754.4 %) leaves the field
// as it was, text, place, size and font, but for a mark in its corner, which a screen reader
// hears as the value received; five seconds later the mark is gone.
TEST_F(Windows, AFieldKeepsItsValueAndMarksADamagedReading)
{
    tick({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01, 0x01, 0x87, 0x84, 0x03});
    auto* depth = qobject_cast<sub::ReadOnlyField*>(field("Text1"));
    ASSERT_TRUE(depth);
    const QRect place = depth->geometry();
    const QFont font = depth->font();
    // Taken before the damaged reading, to be compared pixel by pixel while the mark is shown and
    // again once it is gone.
    const QImage before = depth->grab().toImage();

    // Both records are well formed and only their values are impossible. 0x66CB is 26315, (26315 -
    // 10) * 5 = 131525 hundredths of a metre; 0xF4AC is 62636, (62636 - 750) * 40 = 2475440
    // hundredths of a percent.
    tick({0x10, 0x87, 0xCB, 0x66, 0x01, 0x87, 0xAC, 0xF4});
    EXPECT_EQ(depth->text(), " 14.5");
    EXPECT_EQ(field("Text3")->text(), " 60%");
    EXPECT_EQ(depth->accessibleDescription(), u("收到可疑读数 1315.25 米，未采用"));
    EXPECT_EQ(field("Text3")->accessibleDescription(), u("收到可疑读数 24754.4 %，未采用"));
    EXPECT_TRUE(depth->marked());
    EXPECT_EQ(depth->geometry(), place);
    EXPECT_EQ(depth->font(), font);
    // Only the corner changed, to the mark's colour.
    const QImage after = depth->grab().toImage();
    ASSERT_EQ(after.size(), before.size());
    // Every changed pixel must lie in the right quarter and the upper half, which leaves the text
    // untouched. The count afterwards makes sure that a mark was drawn at all, since an unchanged
    // picture would pass the loop.
    int changed = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) {
            if (after.pixel(x, y) == before.pixel(x, y)) continue;
            ++changed;
            EXPECT_GT(x, after.width() * 3 / 4) << "at " << x << "," << y;
            EXPECT_LT(y, after.height() / 2 + 1) << "at " << x << "," << y;
        }
    EXPECT_GT(changed, 5);
    // The mask drops the alpha byte, which rgb() sets to 0xff, before the comparison with the
    // plain colour.
    EXPECT_EQ(QColor(after.pixel(after.width() - 4, 3)).rgb() & 0xffffff, sub::ReadOnlyField::kMarkColour);

    // Stale as well: both are said.
    for (int i = 0; i < 11; ++i) tick({0x01, 0x87, 0x84, 0x03});
    EXPECT_EQ(depth->accessibleDescription(), u("超过1秒未更新；收到可疑读数 1315.25 米，未采用"));
    // Together with the 11 ticks above this makes 51 since the damaged reading, just past five
    // seconds. The depth sent is again 14.5 m, which ends the staleness and lets the field match
    // the first picture exactly.
    for (int i = 0; i < 40; ++i) tick({0x10, 0x87, 0x2C, 0x01, 0x01, 0x87, 0x84, 0x03});
    EXPECT_EQ(depth->accessibleDescription(), "");
    EXPECT_FALSE(depth->marked());
    EXPECT_EQ(depth->grab().toImage(), before);
}

TEST_F(Windows, ExitButtonEndsTheProgram)
{
    // The click has to come from inside the event loop, so it is put on a timer before exec()
    // starts. If the button did not end the program, exec() would not return.
    QTimer::singleShot(50, button(&window, "Command3"), [this] { QTest::mouseClick(button(&window, "Command3"), Qt::LeftButton); });
    EXPECT_EQ(QApplication::exec(), 0);
}

// A form that lacks what the last field needs: its control, or the label that captions it.
struct FormLack {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char* name;
    bool control;
    bool caption;
};

class FieldControls : public testing::TestWithParam<FormLack> {};

TEST_P(FieldControls, AFormThatLacksWhatAFieldNeedsIsRefusedByName)
{
    // The last row is the one left incomplete, so the search has to get through all the others
    // before it can fail.
    const sub::FieldRow& last = sub::kFieldTable[sub::kFieldCount - 1];
    QWidget form;
    // The form owns the widgets made here. Without a control the caption is still made, but with a
    // null buddy, so it captions nothing; without a caption the control stands alone.
    const auto add = [&form](const sub::FieldRow& row, bool control, bool caption) {
        auto* field = control ? new QLineEdit(&form) : nullptr;
        if (field) field->setObjectName(sub::fromUtf8(row.control));
        if (caption) (new QLabel(&form))->setBuddy(field);
    };
    for (const sub::FieldRow& row : sub::kFieldTable)
        if (&row != &last) add(row, true, true);
    add(last, GetParam().control, GetParam().caption);
    try {
        sub::fieldControls(form);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The message has to name the control even when its caption is what is missing, so that
        // the form can be put right from the text alone.
        EXPECT_NE(std::string(e.what()).find(last.control), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Lacks, FieldControls,
                         testing::Values(FormLack{"Control", false, true}, FormLack{"Caption", true, false}),
                         [](const testing::TestParamInfo<FormLack>& info) { return std::string(info.param.name); });

// A form that has them all: each field's control by its name, captioned and named as the table
// says, its unit beside it.
TEST(FieldControlsOfAWholeForm, AreFoundAndCaptionedFromTheTable)
{
    QWidget form;
    // Filled in table order but read by field index below, which relies on the table's rows
    // standing in the order of the fields.
    std::vector<std::pair<QLabel*, QLabel*>> labels; // caption, unit
    for (const sub::FieldRow& row : sub::kFieldTable) {
        auto* field = new QLineEdit(&form);
        field->setObjectName(sub::fromUtf8(row.control));
        auto* caption = new QLabel(&form);
        caption->setBuddy(field);
        auto* unit = new QLabel(&form);
        // The unit is found through this property, as the buddy link already marks the caption.
        // The bytes are copied by length, so the name need not end in a null.
        unit->setProperty("unitOf", QByteArray(row.control.data(), static_cast<qsizetype>(row.control.size())));
        labels.emplace_back(caption, unit);
    }
    // The labels have no text and the controls no accessible name until this call, so what is
    // checked below was filled in from the table.
    const sub::PerField<QLineEdit*> controls = sub::fieldControls(form);
    for (const sub::FieldRow& row : sub::kFieldTable) {
        SCOPED_TRACE(row.control);
        ASSERT_NE(controls[row.field], nullptr);
        EXPECT_EQ(controls[row.field]->objectName(), sub::fromUtf8(row.control));
        EXPECT_EQ(controls[row.field]->accessibleName(), sub::fromUtf8(row.label));
        EXPECT_EQ(labels[indexOf(row.field)].first->text(), sub::fromUtf8(row.label) + u("："));
        EXPECT_EQ(labels[indexOf(row.field)].second->text(), sub::fromUtf8(row.unit));
    }
}

} // namespace
