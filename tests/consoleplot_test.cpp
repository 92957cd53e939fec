// SPDX-License-Identifier: GPL-3.0-or-later
// The depth plot, opened from the console on a fake port and the run's fake clock.
#include "runonfakeport.h"
#include "telemetry/fieldtable.h"
#include "ui/console.h"
#include "ui/divedisplay.h"
#include "ui/recordingsdialog.h"
#include "ui/utf8text.h"

#include <QApplication>
#include <QChartView>
#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include "consoleprocess.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// How many points the plot draws for a field: in its line, found by the field's name, as a
// user (or a screen reader) finds the lines.
int pointCount(sub::DepthPlot& plot, sub::Field f)
{
    const std::string_view name = sub::rowOf(f).series;
    int points = 0;
    for (const QChartView* view : plot.widget().findChildren<QChartView*>())
        for (QGraphicsItem* item : view->scene()->items())
            if (QGraphicsObject* line = item->toGraphicsObject();
                line && line->objectName() == sub::fromUtf8(name))
                for (const QPolygonF& stretch : line->property("stretches").value<QList<QPolygonF>>())
                    points += static_cast<int>(stretch.size());
    return points;
}

class ConsolePlot : public testing::Test, protected RunOnFakePort {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(console.start("/dev/ttyS0"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&console.window()));
        console.window().findChild<QTimer*>("Timer1")->stop(); // the test's ticks only
    }
    QWidget* plotWindow() const
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == u("深度曲线")) return w;
        return nullptr;
    }
    sub::Console console{run};
};

TEST_F(ConsolePlot, OpensWithF2AndShowsWhatArrives)
{
    EXPECT_EQ(plotWindow(), nullptr); // nothing until asked for
    EXPECT_EQ(console.plot(), nullptr);
    port.feed({0xB3, 0x8F, 0x80, 0x10, 0x87, 0x2C, 0x01});
    ticks(200ms);
    QTest::keyClick(&console.window(), Qt::Key_F2);
    ASSERT_NE(plotWindow(), nullptr);
    ASSERT_NE(console.plot(), nullptr);
    // The dive so far is there at once, and what follows is added.
    EXPECT_EQ(pointCount(*console.plot(), sub::Field::CurrentDepth), 1);
    ticks(1100ms); // into the next second: a point of its own
    port.feed({0x10, 0x87, 0x2D, 0x01, 0x10, 0x86, 0x2C, 0x01});
    ticks(100ms);
    console.plot()->refresh();
    EXPECT_EQ(pointCount(*console.plot(), sub::Field::CurrentDepth), 2);
    EXPECT_EQ(pointCount(*console.plot(), sub::Field::TargetDepth), 1);

    TempDir dir;
    const QString png = QString::fromStdString((dir.path() / "plot.png").string());
    ASSERT_TRUE(console.plot()->savePicture(png));
    EXPECT_FALSE(QImage(png).isNull());
}

TEST_F(ConsolePlot, HoldsABoundedNumberOfPointsAfterALongRun)
{
    console.showPlot();
    ASSERT_NE(plotWindow(), nullptr);
    // Two hours of every field at every tick, as the vehicle sends them.
    std::vector<std::uint8_t> frame{0xB3, 0x8F, 0x80};
    for (std::uint8_t m = 1; m <= sub::kMotorCount; ++m) sub::Record{m, sub::RecordKind::Measurement, 0x02EE}.appendTo(frame);
    sub::Record{0x10, sub::RecordKind::Measurement, 300}.appendTo(frame);
    sub::Record{0x10, sub::RecordKind::TargetDepth, 250}.appendTo(frame);
    for (int t = 0; t < 72000; ++t) {
        port.pending = frame;
        ticks();
        if (t % 600 == 0) console.plot()->refresh();
    }
    console.plot()->refresh();
    for (const sub::Field f : sub::allFields()) {
        EXPECT_LE(pointCount(*console.plot(), f), sub::DepthPlot::kMostPoints);
        EXPECT_LE(run.history()->points(f).size(), sub::ReadingHistory::kMaxPoints);
    }
}

// The plot leads to the dive display (F3) and to the recorded dives ("打开记录…").
TEST_F(ConsolePlot, F3OpensTheDiveDisplayAndItsButtonTheRecordedDives)
{
    console.showPlot();
    QWidget* plot = plotWindow();
    ASSERT_NE(plot, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(plot));
    QTest::keyClick(plot, Qt::Key_F3);
    ASSERT_NE(console.diveDisplay(), nullptr);
    EXPECT_TRUE(console.diveDisplay()->isVisible());

    bool listed = false;
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<sub::RecordingsDialog*>(QApplication::activeModalWidget())) {
            listed = true;
            dialog->reject();
        }
    });
    auto* open = plot->findChild<QPushButton*>("openRecording");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), u("打开记录…"));
    QTest::mouseClick(open, Qt::LeftButton);
    EXPECT_TRUE(listed);
}

} // namespace
