// SPDX-License-Identifier: GPL-3.0-or-later
// The depth plot, as the pilot reads it: the real module on a history fed on a fake clock,
// its charts and series read back from the window.
#include "telemetry/fieldtable.h"
#include "ui/depthplot.h"
#include "ui/utf8text.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChartView>
#include <QDateTime>
#include <QFileDialog>
#include <QGraphicsTextItem>
#include <QLegend>
#include <QLabel>
#include <QLegendMarker>
#include <QLineEdit>
#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QDir>
#include <QTimer>
#include <QValueAxis>

#include "colours.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace {

using namespace std::chrono_literals;

QString u(const char* text) { return QString::fromUtf8(text); }

// 2026-12-22 08:14:28 UTC: a dive on a clock of its own.
constexpr std::time_t kDiveStart = 1797926400 + 14 * 60 + 28;

class Plot : public testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        plot = sub::loadDepthPlot(history, error);
        ASSERT_TRUE(plot) << error.toStdString();
        plot->widget().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot->widget()));
    }

    // Every field at `depth` metres (motors at 0) each tick for `seconds`.
    void dive(double seconds, double depth)
    {
        for (int i = 0; i < std::lround(seconds * 10); ++i) {
            now += 100ms;
            std::vector<sub::Reading> readings;
            for (const sub::Field f : sub::allFields())
                readings.push_back({f, isMotor(f) ? 0 : std::llround(depth * 100), tick});
            const sub::TickReport report{tick++, now, {}, readings, stamp()};
            history.onTick(report);
            plot->onTick(report);
        }
    }

    QChartView* view(int which) const
    {
        const auto views = plot->widget().findChildren<QChartView*>();
        return views.value(which);
    }
    // The series of a chart by the name the legend gives it: a line's entry in the legend.
    std::vector<QLineSeries*> lines(const QString& name) const
    {
        std::vector<QLineSeries*> found;
        for (QChartView* v : plot->widget().findChildren<QChartView*>())
            for (QAbstractSeries* s : v->chart()->series())
                if (auto* line = qobject_cast<QLineSeries*>(s); line && line->name() == name) found.push_back(line);
        return found;
    }
    // What the plot draws over a chart besides the series, by its name.
    std::vector<QGraphicsObject*> layers(const QString& name) const
    {
        std::vector<QGraphicsObject*> found;
        for (QChartView* v : plot->widget().findChildren<QChartView*>())
            for (QGraphicsItem* item : v->scene()->items())
                if (QGraphicsObject* o = item->toGraphicsObject(); o && o->objectName() == name) found.push_back(o);
        return found;
    }
    // The stretches a field's line is drawn in, by the line's name, in times of day and values.
    QList<QPolygonF> stretches(const QString& name) const
    {
        const std::vector<QGraphicsObject*> found = layers(name);
        return found.empty() ? QList<QPolygonF>{} : found.front()->property("stretches").value<QList<QPolygonF>>();
    }
    QCategoryAxis* timeAxis() const
    {
        return qobject_cast<QCategoryAxis*>(view(0)->chart()->axes(Qt::Horizontal).value(0));
    }
    QValueAxis* depthAxis() const { return qobject_cast<QValueAxis*>(view(0)->chart()->axes(Qt::Vertical).value(0)); }

    // The plot's clock is the ticks' own: a silence is ticks without readings.
    void quiet(std::chrono::milliseconds how)
    {
        for (auto until = now + how; now < until; ) {
            now += 100ms;
            const sub::TickReport report{tick++, now, {}, {}, stamp()};
            history.onTick(report);
            plot->onTick(report);
        }
    }
    // The plot's times, in seconds of the time of day.
    double seconds() const { return history.now(); }
    // Now as the run's records say it: the dive started at kDiveStart.
    sub::Stamp stamp() const
    {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - sub::TimePoint{});
        return {since, std::chrono::system_clock::from_time_t(kDiveStart) + since};
    }

    // `ticks` ticks of a reading for every field, its value `value(field, seconds since the
    // start)`; what was fed is kept by its time of day.
    template <typename Value>
    void feed(int ticks, Value value)
    {
        std::vector<sub::Reading> readings(sub::kFieldCount);
        for (int i = 0; i < ticks; ++i) {
            now += 100ms;
            const double since = std::chrono::duration<double>(now.time_since_epoch()).count();
            for (const sub::Field f : sub::allFields()) readings[indexOf(f)] = {f, value(f, since), tick};
            const sub::TickReport report{tick++, now, {}, readings, stamp()};
            history.onTick(report);
            plot->onTick(report);
            for (const sub::Reading& r : readings) fed[r.field][seconds()] = r.value / 100.0;
        }
    }
    // A wheel's notches over the depth chart (positive: in).
    void wheel(int notches)
    {
        QWidget* viewport = view(0)->viewport();
        const QPoint middle = viewport->rect().center();
        QWheelEvent event(middle, viewport->mapToGlobal(middle), {}, {0, 120 * notches}, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    }
    sub::PerField<std::map<double, double>> fed;

    sub::TimePoint now{};
    sub::Tick tick = 0;
    sub::ReadingHistory history;
    std::unique_ptr<sub::DepthPlot> plot;
};

TEST_F(Plot, ASilenceBreaksEveryLine)
{
    dive(5, 2);
    const double silence = seconds();
    quiet(12s); // the line is quiet
    dive(5, 3);
    plot->refresh();
    for (const sub::Field f : sub::allFields()) {
        std::size_t drawn = 0;
        const QString name = isMotor(f) ? u("电机%1").arg(sub::motorNumber(f))
                                        : u(f == sub::Field::CurrentDepth ? "当前深度" : "目标深度");
        for (const QPolygonF& points : stretches(name)) {
            if (points.isEmpty()) continue;
            ++drawn;
            for (qsizetype i = 1; i < points.size(); ++i)
                EXPECT_FALSE(points[i - 1].x() <= silence && points[i].x() >= silence + 12)
                    << name.toStdString() << " bridges the silence";
        }
        EXPECT_EQ(drawn, 2u) << name.toStdString();
    }
}

// What the line shows between two points it joins, against the readings that came: within a
// step of the thinning anything goes (a pixel or two). Over a longer stretch it is a level
// line of a value every reading in it had, or the line between two neighbours in the history
// (its own thinning of old readings keeps a change where it came, tested with the history).
// Every point is a reading.
void expectTrueToTheReadings(const QList<QPointF>& drawn, const std::map<double, double>& fed,
                             const std::deque<sub::ReadingHistory::Point>& history, double step, const std::string& what)
{
    const double slack = 1e-3; // rounding of the ticks' times
    const auto neighbours = [&](double a, double b) {
        const auto at = std::lower_bound(history.begin(), history.end(), a,
                                         [](const sub::ReadingHistory::Point& p, double t) { return p.seconds < t; });
        return at != history.end() && at->seconds == a && at + 1 != history.end() && (at + 1)->seconds == b;
    };
    for (qsizetype i = 0; i < drawn.size(); ++i) {
        const QPointF p = drawn[i];
        const auto reading = fed.find(p.x());
        EXPECT_TRUE(reading != fed.end() && reading->second == p.y())
            << what << ": " << p.y() << " at " << std::fixed << p.x() << " was not read";
        if (i == 0) continue;
        const QPointF q = drawn[i - 1];
        ASSERT_LE(q.x(), p.x()) << what;
        if (p.x() - q.x() <= step + slack) continue;
        if (q.y() != p.y()) {
            EXPECT_TRUE(neighbours(q.x(), p.x())) << what << ": a line from " << q.y() << " to " << p.y() << " over "
                                                  << p.x() - q.x() << " s, at " << std::fixed << q.x();
            continue;
        }
        for (auto r = fed.lower_bound(q.x()); r != fed.end() && r->first < p.x(); ++r)
            if (r->second != q.y()) {
                ADD_FAILURE() << what << ": " << r->second << " at " << std::fixed << r->first << " drawn as " << q.y();
                break;
            }
    }
}

TEST_F(Plot, AChangeIsDrawnWhereItCameAtEveryZoom)
{
    // Eight hours and a minute: the target held at 40 m and set to 0 ten seconds ago, a motor
    // going from 3 to 20 % twenty seconds ago, the other motors at rest and the depth moving
    // all the time.
    const int ticks = (8 * 3600 + 60) * 10;
    const double end = ticks / 10.0;
    feed(ticks, [end](sub::Field f, double s) -> sub::Hundredths {
        switch (f) {
        case sub::Field::CurrentDepth: return std::llround(2000 + 1500 * std::sin(s / 45));
        case sub::Field::TargetDepth: return s <= end - 10 ? 4000 : 0;
        case sub::Field::Motor1: return s <= end - 20 ? 300 : 2000;
        default: return 0;
        }
    });
    // The spans of the wheel, from the narrowest out.
    const double spans[] = {30, 60, 120, 300, 600, 1200, 1800, 3600, 7200, 14400, 28800};
    wheel(20);
    for (const double span : spans) {
        SCOPED_TRACE(span);
        QCategoryAxis* time = timeAxis();
        ASSERT_DOUBLE_EQ(time->max() - time->min(), span);
        ASSERT_GE(time->max(), seconds());
        const double step = span / sub::DepthPlot::kPointsAcross;
        for (const sub::Field f : sub::allFields()) {
            const QString name = sub::fromUtf8(sub::rowOf(f).series);
            const QList<QPolygonF> drawn = stretches(name);
            ASSERT_FALSE(drawn.empty() || drawn.front().empty()) << name.toStdString();
            EXPECT_EQ(drawn.front().back().y(), fed[f].rbegin()->second) << name.toStdString();
            for (const QPolygonF& stretch : drawn)
                expectTrueToTheReadings(stretch, fed[f], history.points(f), step, name.toStdString());
        }
        wheel(-1);
    }
}

TEST_F(Plot, ASilenceBridgedOnceTheLineIsBrokenOftenHoldsItsValue)
{
    // Sixty silences in view, more than a line is broken for: the later ones are bridged, each
    // at a change of value. Bridged, the line holds the value until the next reading and steps
    // there, never slopes through the time nothing came.
    for (int i = 0; i < 60; ++i) {
        dive(2, i % 2 ? 3 : 2);
        quiet(2s);
    }
    dive(2, 2);
    plot->refresh();
    const double step = (timeAxis()->max() - timeAxis()->min()) / sub::DepthPlot::kPointsAcross;
    for (const QPolygonF& points : stretches(u("当前深度"))) {
        for (qsizetype i = 1; i < points.size(); ++i) {
            if (points[i].y() == points[i - 1].y()) continue;
            EXPECT_LE(points[i].x() - points[i - 1].x(), step + 1e-3)
                << points[i - 1].y() << " to " << points[i].y() << " at " << std::fixed << points[i].x();
        }
    }
}

TEST_F(Plot, TimeRunsOnTheClockWithTicksOnRoundTimes)
{
    dive(400, 2); // longer than the view
    plot->refresh();
    quiet(40s); // silence: the time axis goes on
    plot->refresh();
    const double present = seconds();
    QCategoryAxis* time = timeAxis();
    ASSERT_NE(time, nullptr);
    // The present in the last minute of a view five minutes wide.
    EXPECT_LE(time->max() - 60, present);
    EXPECT_GE(time->max(), present);
    EXPECT_DOUBLE_EQ(time->max() - time->min(), 300);
    const QStringList labels = time->categoriesLabels();
    ASSERT_GE(labels.size(), 5);
    for (const QString& label : labels) {
        EXPECT_EQ(std::fmod(time->endValue(label), 60), 0) << label.toStdString();
        EXPECT_TRUE(label.contains(':')) << label.toStdString(); // a time of day
    }
}

TEST_F(Plot, TimeLabelsStandApartInsideTheView)
{
    dive(8 * 3600 + 60, 2);
    QCategoryAxis* time = timeAxis();
    // As the window opens and at its smallest, at every span.
    const QSize opens = plot->widget().size();
    for (int round = 0; round < 2 * 11; ++round) {
        if (round % 11 == 0) {
            plot->widget().resize(round ? QSize(1, 1) : opens);
            wheel(20);
        }
        // Live, then scrolled back by a little, off the round times.
        for (const bool live : {true, false}) {
            SCOPED_TRACE(std::to_string(time->max() - time->min()) + (live ? " live" : " back") + " at " +
                         std::to_string(plot->widget().width()));
            if (!live) {
                QWidget* viewport = view(0)->viewport();
                const QPoint middle = viewport->rect().center();
                QTest::mousePress(viewport, Qt::LeftButton, {}, middle);
                QTest::mouseMove(viewport, middle + QPoint(37, 0));
                QTest::mouseRelease(viewport, Qt::LeftButton, {}, middle + QPoint(37, 0));
            }
            QApplication::processEvents(); // the chart lays its axes out
            const QFontMetricsF metrics(time->labelsFont());
            const double pixels = view(0)->chart()->plotArea().width() / (time->max() - time->min());
            const QStringList labels = time->categoriesLabels();
            ASSERT_GE(labels.size(), 2);
            for (qsizetype i = 0; i < labels.size(); ++i) {
                const double at = time->endValue(labels[i]);
                EXPECT_GE(at, time->min()) << labels[i].toStdString();
                EXPECT_LE(at, time->max()) << labels[i].toStdString();
                if (i == 0) continue;
                const double apart = (at - time->endValue(labels[i - 1])) * pixels;
                EXPECT_GT(apart, (metrics.horizontalAdvance(labels[i]) + metrics.horizontalAdvance(labels[i - 1])) / 2 + 4)
                    << labels[i - 1].toStdString() << " and " << labels[i].toStdString();
            }
        }
        plot->widget().findChild<QPushButton*>("backToLive")->click();
        wheel(-1);
    }
}

// The texts a chart shows, as drawn: titles, labels and the legend's names.
QStringList textsOf(QChartView* view)
{
    QStringList texts;
    for (const QGraphicsItem* item : view->scene()->items())
        if (const auto* text = dynamic_cast<const QGraphicsTextItem*>(item); text && text->isVisible())
            texts << text->toPlainText();
    return texts;
}

TEST_F(Plot, TitlesAndLabelsStayWholeAtEveryDepthAndSize)
{
    const struct {
        const char* name;
        double shallowest, deepest;
    } dives[] = {{"at the surface", 0, 0.5}, {"above it", -0.3, 2}, {"to 20 m", 0, 20.3}, {"to 58 m", 0, 58},
                 {"the deepest a record can say", 0, 3276.25}};
    // As it opens, narrower, and as small as it can be made.
    const QSize opens = plot->widget().size();
    plot->widget().resize(1, 1);
    const QSize smallest = plot->widget().size();
    ASSERT_GE(smallest.width(), 400);
    ASSERT_GE(smallest.height(), 300);
    ASSERT_LE(smallest.height(), opens.height());
    const QSize sizes[] = {opens, {680, opens.height()}, smallest};
    for (const auto& d : dives)
        for (const QSize& size : sizes) {
            SCOPED_TRACE(std::string(d.name) + " at " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
            history = sub::ReadingHistory{};
            dive(1, d.shallowest);
            dive(1, d.deepest);
            plot->widget().resize(size);
            plot->refresh();
            QApplication::processEvents(); // the charts lay themselves out
            const QStringList depth = textsOf(view(0)), motors = textsOf(view(1));
            for (const char* title : {"深度", "深度（米）", "时间"}) EXPECT_TRUE(depth.contains(u(title))) << title;
            for (const char* title : {"电机调节量", "%", "时间"}) EXPECT_TRUE(motors.contains(u(title))) << title;
            for (const QString& text : depth + motors)
                EXPECT_FALSE(text.contains("...") || text.contains(u("…"))) << text.toStdString();
        }
}

TEST_F(Plot, TheDepthAxisFitsTheDiveWithTheSurfaceAtTheTop)
{
    const struct {
        double deepest;
        double least, most;
    } cases[] = {{0.5, 5, 5}, {20.3, 20.3, 30}, {58, 58, 60}};
    for (const auto& c : cases) {
        dive(1, c.deepest);
        plot->refresh();
        QValueAxis* depth = depthAxis();
        EXPECT_EQ(depth->min(), 0) << c.deepest;
        EXPECT_TRUE(depth->isReverse());
        EXPECT_GE(depth->max(), c.least) << c.deepest;
        EXPECT_LE(depth->max(), c.most) << c.deepest;
        // Round ticks: the range splits into whole metres.
        const double step = (depth->max() - depth->min()) / (depth->tickCount() - 1);
        EXPECT_EQ(step, std::round(step)) << c.deepest;
    }
}

TEST_F(Plot, EveryLineInTheColourAndStyleOfItsField)
{
    dive(2, 2);
    quiet(5s);
    dive(2, 2); // every line broken once
    plot->refresh();
    std::set<QRgb> colours;
    for (const sub::FieldRow& row : sub::kFieldTable) {
        const QString name = sub::fromUtf8(row.series);
        const std::vector<QGraphicsObject*> drawn = layers(name);
        ASSERT_EQ(drawn.size(), 1u) << row.series;
        EXPECT_EQ(stretches(name).size(), 2) << row.series;
        // The line, and its entry in the legend.
        const std::vector<QLineSeries*> legend = lines(name);
        ASSERT_EQ(legend.size(), 1u) << row.series;
        for (const QPen& pen : {drawn.front()->property("pen").value<QPen>(), legend.front()->pen()}) {
            EXPECT_EQ(pen.color().rgb() & 0xffffff, row.colour) << row.series;
            EXPECT_EQ(pen.style(), row.line == sub::LineStyle::Dashed ? Qt::DashLine : Qt::SolidLine) << row.series;
            colours.insert(pen.color().rgb());
        }
    }
    EXPECT_EQ(colours.size(), sub::kFieldCount);
}

// The colours a chart's lines are drawn on (the light theme's is a gradient, white to white).
std::vector<QColor> backgroundOf(const QChart* chart)
{
    const QBrush brush = chart->isPlotAreaBackgroundVisible() ? chart->plotAreaBackgroundBrush() : chart->backgroundBrush();
    std::vector<QColor> found;
    if (const QGradient* gradient = brush.gradient())
        for (const QGradientStop& stop : gradient->stops()) found.push_back(stop.second);
    else
        found.push_back(brush.color());
    return found;
}

TEST_F(Plot, EveryLineStandsOutOnThePlotAndFromTheOthers)
{
    std::vector<QColor> backgrounds;
    for (QChartView* v : plot->widget().findChildren<QChartView*>())
        for (const QColor& c : backgroundOf(v->chart())) backgrounds.push_back(c);
    ASSERT_FALSE(backgrounds.empty());
    // WCAG's least for what is not text, for every row of the table.
    for (const sub::FieldRow& row : sub::kFieldTable)
        for (const QColor& background : backgrounds)
            EXPECT_GE(colours::contrastRatio(QColor::fromRgb(row.colour), background), 3.0)
                << row.series << " " << QColor::fromRgb(row.colour).name().toStdString() << " on "
                << background.name().toStdString();
    // Ten lines told apart at a glance: no two closer than the closest two of the Tableau
    // colours they were first drawn in (27.7).
    for (const sub::FieldRow& a : sub::kFieldTable)
        for (const sub::FieldRow& b : sub::kFieldTable)
            if (&a < &b) {
                EXPECT_GE(colours::difference(QColor::fromRgb(a.colour), QColor::fromRgb(b.colour)), 25)
                    << a.series << " and " << b.series;
            }
}

// Readings damaged on the line (a depth of 1315.25 m, a motor at 24754.4 %, a depth 3 m off)
// are points of their own, on the edge of the chart when beyond its axis; no line takes them in
// and no axis moves for them. Beside the buttons, how much of the last minute came damaged.
TEST_F(Plot, DamagedReadingsArePointsOfTheirOwnAndMoveNoAxis)
{
    dive(20, 10);
    plot->refresh();
    const double low = depthAxis()->min(), high = depthAxis()->max();
    auto* motors = qobject_cast<QValueAxis*>(view(1)->chart()->axes(Qt::Vertical).value(0));
    const double motorsLow = motors->min(), motorsHigh = motors->max();

    now += 100ms;
    const sub::SuspectReading damaged[] = {{{sub::Field::CurrentDepth, 131525, tick}, sub::Doubt::OutOfRange, now},
                                           {{sub::Field::Motor4, 2475440, tick}, sub::Doubt::OutOfRange, now},
                                           {{sub::Field::CurrentDepth, 1300, tick}, sub::Doubt::Jump, now - 100ms}};
    const sub::Reading held{sub::Field::CurrentDepth, 1000, tick};
    const sub::TickReport report{tick++, now, {}, std::span(&held, 1), stamp(), damaged, damaged};
    history.onTick(report);
    plot->onTick(report);
    dive(2, 10);
    plot->refresh();

    EXPECT_EQ(depthAxis()->min(), low);
    EXPECT_EQ(depthAxis()->max(), high);
    EXPECT_EQ(motors->min(), motorsLow);
    EXPECT_EQ(motors->max(), motorsHigh);
    for (const QPolygonF& stretch : stretches(u("当前深度")))
        for (const QPointF& p : stretch) EXPECT_EQ(p.y(), 10) << "in the line at " << p.x();
    const std::vector<QGraphicsObject*> layers = this->layers(u("可疑读数（未采用）"));
    ASSERT_EQ(layers.size(), 2u); // one a chart
    view(0)->grab();
    view(1)->grab();
    int drawn = 0;
    for (QGraphicsObject* layer : layers) drawn += layer->property("drawn").toInt();
    EXPECT_EQ(drawn, 3);
    const auto* quality = plot->widget().findChild<QLabel*>("lineQuality");
    ASSERT_TRUE(quality);
    EXPECT_TRUE(quality->text().startsWith(u("可疑读数 0.")) && quality->text().endsWith(u("%（近1分钟）")))
        << quality->text().toStdString();
}

TEST_F(Plot, TheTargetDashedOverTheCurrentDepth)
{
    EXPECT_EQ(lines(u("目标深度")).front()->pen().style(), Qt::DashLine);
    EXPECT_EQ(lines(u("当前深度")).front()->pen().style(), Qt::SolidLine);
    // The target over the current depth that would hide it where the vehicle holds its depth,
    // also once both lines have been broken.
    dive(2, 2);
    quiet(5s);
    dive(2, 2);
    plot->refresh();
    ASSERT_EQ(stretches(u("目标深度")).size(), 2);
    ASSERT_EQ(stretches(u("当前深度")).size(), 2);
    EXPECT_GT(layers(u("目标深度")).front()->zValue(), layers(u("当前深度")).front()->zValue());
    // One entry in the legend for each (laid out when the event loop runs), besides the one
    // for the readings damaged on the line.
    QApplication::processEvents();
    QStringList shown;
    for (QLegendMarker* marker : view(0)->chart()->legend()->markers())
        if (marker->isVisible()) shown << marker->label();
    EXPECT_EQ(shown, (QStringList{u("当前深度"), u("目标深度"), u("可疑读数（未采用）")}));
}

TEST_F(Plot, TheViewStopsAtTheDive)
{
    dive(20, 10);
    plot->refresh();
    const double first = history.points(sub::Field::CurrentDepth).front().seconds;
    QCategoryAxis* time = timeAxis();
    // Younger than the view: the dive from its first reading, in the view's steps of a minute.
    EXPECT_DOUBLE_EQ(time->min(), first);
    EXPECT_EQ(std::fmod(time->max(), 60), 0);
    dive(700, 10); // twelve minutes
    // Zoomed out as far as the wheel goes: the whole dive, and no time before it.
    wheel(-20);
    EXPECT_DOUBLE_EQ(time->min(), first);
    EXPECT_GE(time->max(), seconds());
    EXPECT_LE(time->max(), seconds() + 60);
    // Nothing to scroll back to.
    QWidget* viewport = view(0)->viewport();
    const QPoint middle = viewport->rect().center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, middle);
    QTest::mouseMove(viewport, middle + QPoint(300, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, middle + QPoint(300, 0));
    EXPECT_DOUBLE_EQ(time->min(), first);
    EXPECT_GE(time->max(), seconds());
    // The first notch in is a closer view, and scrolling back stops at the first reading.
    wheel(1);
    const double width = time->max() - time->min();
    EXPECT_GT(time->min(), first);
    EXPECT_LT(width, seconds() - first);
    for (int i = 0; i < 10; ++i) {
        QTest::mousePress(viewport, Qt::LeftButton, {}, middle);
        QTest::mouseMove(viewport, middle + QPoint(300, 0));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, middle + QPoint(300, 0));
    }
    EXPECT_DOUBLE_EQ(time->min(), first);
    EXPECT_DOUBLE_EQ(time->max() - time->min(), width);
}

TEST_F(Plot, TheKeysScrollAndZoomWhateverHasTheFocus)
{
    dive(1200, 10); // twenty minutes
    plot->widget().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&plot->widget()));
    QCategoryAxis* time = timeAxis();
    const auto width = [time] { return time->max() - time->min(); };
    const double present = seconds();
    // As the window opens, and with the focus on its button.
    for (QWidget* w : {QApplication::focusWidget(), plot->widget().findChild<QWidget*>("savePicture")}) {
        ASSERT_NE(w, nullptr);
        w->setFocus();
        SCOPED_TRACE(w->objectName().toStdString());
        QTest::keyClick(w, Qt::Key_Left);
        EXPECT_LT(time->max(), present);
        QTest::keyClick(w, Qt::Key_Right);
        QTest::keyClick(w, Qt::Key_End);
        EXPECT_GE(time->max(), present);
        QTest::keyClick(w, Qt::Key_Minus);
        EXPECT_DOUBLE_EQ(width(), 600);
        QTest::keyClick(w, Qt::Key_Plus);
        EXPECT_DOUBLE_EQ(width(), 300);
    }
}

TEST_F(Plot, ThePilotZoomsAndScrollsBackAndReturnsToLive)
{
    dive(1200, 10); // twenty minutes
    plot->refresh();
    const double present = seconds();
    QCategoryAxis* time = timeAxis();
    auto* live = plot->widget().findChild<QPushButton*>("backToLive");
    ASSERT_NE(live, nullptr);
    EXPECT_FALSE(live->isEnabled());

    QWidget* viewport = view(0)->viewport();
    const QPoint middle = viewport->rect().center();
    QWheelEvent wheel(middle, viewport->mapToGlobal(middle), {}, {0, 120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    EXPECT_LT(time->max() - time->min(), 300); // zoomed in, still at the present
    EXPECT_GE(time->max(), present);
    EXPECT_LT(time->min(), present);

    QTest::mousePress(viewport, Qt::LeftButton, {}, middle);
    QTest::mouseMove(viewport, middle + QPoint(200, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, middle + QPoint(200, 0));
    EXPECT_LT(time->max(), present); // back in time
    EXPECT_TRUE(live->isEnabled());
    const double back = time->max();
    dive(10, 10);
    plot->refresh();
    EXPECT_DOUBLE_EQ(time->max(), back); // stays where the pilot looks

    live->click();
    const double later = seconds();
    EXPECT_GE(time->max(), later);
    EXPECT_LT(time->min(), later);
    EXPECT_FALSE(live->isEnabled());
}

TEST_F(Plot, SavingIntoAnUnwritablePlaceSaysSo)
{
    dive(10, 2);
    QString warning;
    // Qt's own dialog, which the test can reach, whatever the desktop offers, and which keeps
    // the folders it visited in a settings file of the test's own.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    // The file dialog is answered with a place nobody can write, then the message is read and closed.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                // As typed: a name without ".png".
                dialog->setDirectory("/sys");
                dialog->findChild<QLineEdit*>("fileNameEdit")->setText("plot");
                QMetaObject::invokeMethod(dialog, "accept");
            } else if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                warning = box->text();
                box->close();
            }
        }
    });
    answer.start(50);
    plot->widget().findChild<QPushButton*>("savePicture")->click();
    answer.stop();
    EXPECT_TRUE(warning.contains("/sys/plot.png")) << "[" << warning.toStdString() << "]";
}

// The plot's times as a pilot reads them.
QString timeOfDay(double seconds, const char* format)
{
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000)).toString(format);
}

TEST_F(Plot, TheSavedPictureIsTheViewUnderItsOwnSpan)
{
    dive(1200, 10); // twenty minutes
    wheel(3);       // the last thirty seconds
    QCategoryAxis* time = timeAxis();
    ASSERT_DOUBLE_EQ(time->max() - time->min(), 30);
    const QString span = timeOfDay(time->min(), "yyyy-MM-dd HH:mm:ss") + u(" 至 ") +
                         timeOfDay(std::min(time->max(), seconds()), "HH:mm:ss");
    QTemporaryDir dir;
    std::vector<QImage> pictures;
    // As the window opens, and at its smallest: the same picture, not a grab of the window.
    for (const QSize size : {plot->widget().size(), QSize(1, 1)}) {
        plot->widget().resize(size);
        QApplication::processEvents();
        const QSize charts = view(0)->chart()->size().toSize();
        const QString path = dir.filePath(QString("plot-%1.png").arg(pictures.size()));
        ASSERT_TRUE(plot->savePicture(path));
        pictures.emplace_back(path);
        ASSERT_FALSE(pictures.back().isNull());
        EXPECT_GE(pictures.back().width(), 1600);
        EXPECT_EQ(pictures.back().text("Title").toStdString(), (u("深度曲线 — ") + span).toStdString());
        EXPECT_EQ(view(0)->chart()->size().toSize(), charts); // the window's charts as they were
    }
    EXPECT_EQ(pictures[0].size(), pictures[1].size());
}

TEST_F(Plot, TheSaveDialogOffersANameAfterTheDiveAndTheView)
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    dive(1200, 10);
    plot->refresh();
    const struct {
        const char* name;
        const char* dive;
        const char* replay;
        int notches; // of the wheel, in
        const char* expected; // %1 and %2 the view's ends, %3 its day
    } cases[] = {
        {"a recorded dive", "dive-20261222-081428", nullptr, 0, "dive-20261222-081428-%1-%2.png"},
        {"no name", nullptr, nullptr, 0, "depth-plot-%3-%1-%2.png"},
        {"a name a file system refuses", "a/b:c*d?\"e<f>g|h\\i", nullptr, 0, "a-b-c-d--e-f-g-h-i-%1-%2.png"},
        {"thirty seconds", "dive-20261222-081428", nullptr, 3, "dive-20261222-081428-%1-%2.png"},
        {"a replay", nullptr, "/dives/dive-20261222-070000.raw", 0, "dive-20261222-070000-%1-%2.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dive) plot->setDiveName(u(c.dive));
        else plot->setDiveName({});
        if (c.replay) plot->showReplay(u(c.replay));
        wheel(c.notches);
        QCategoryAxis* time = timeAxis();
        const char* format = time->max() - time->min() < 300 ? "HHmmss" : "HHmm";
        const QString expected = u(c.expected)
                                     .replace("%1", timeOfDay(time->min(), format))
                                     .replace("%2", timeOfDay(std::min(time->max(), seconds()), format))
                                     .replace("%3", timeOfDay(time->min(), "yyyyMMdd"));
        QString offered;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                    offered = dialog->findChild<QLineEdit*>("fileNameEdit")->text();
                    dialog->reject();
                }
        });
        answer.start(50);
        plot->widget().findChild<QPushButton*>("savePicture")->click();
        answer.stop();
        EXPECT_EQ(offered.toStdString(), expected.toStdString());
        wheel(-c.notches);
    }
}

// The save dialog starts in the recording's folder, where the dive's files are.
TEST_F(Plot, TheSaveDialogStartsInTheRecordingsFolder)
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QTemporaryDir settings, dives;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    dive(10, 2);
    plot->setDiveName(u("dive-20261222-081428"));
    plot->setPictureFolder(dives.path());
    QString folder;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible()) {
                folder = dialog->directory().absolutePath();
                dialog->reject();
            }
    });
    answer.start(50);
    plot->widget().findChild<QPushButton*>("savePicture")->click();
    EXPECT_EQ(folder, QDir(dives.path()).absolutePath());
}

// One time stands at one x in both charts: their plot areas share their left and right edges, whatever
// width their value labels take (a depth of one figure, a motor's "-100"), also at another size.
TEST_F(Plot, TheChartsShareOneLeftEdge)
{
    for (const QSize size : {QSize(760, 620), QSize(1200, 700), QSize(640, 900)}) {
        SCOPED_TRACE(size.width());
        plot->widget().resize(size);
        dive(10, 2);
        plot->refresh();
        QTest::qWait(20);
        // To the half pixel a chart's whole-pixel margin leaves.
        EXPECT_NEAR(view(0)->chart()->plotArea().left(), view(1)->chart()->plotArea().left(), 0.5);
        EXPECT_NEAR(view(0)->chart()->plotArea().right(), view(1)->chart()->plotArea().right(), 0.5);
    }
}

// A mark the pilot made is a line of its own across both charts, numbered, named once in the
// legend; "标记" and M in the plot make one; the depth alarm's time is shaded on the depth chart.
// A replay played again from its start forgets them with its history.
TEST_F(Plot, MarksAndTheDepthAlarmAreDrawnAndForgottenWithTheHistory)
{
    int asked = 0;
    EXPECT_FALSE(plot->widget().findChild<QPushButton*>("mark")->isEnabled()); // nothing to mark with yet
    plot->onMark([&] { ++asked; });
    QPushButton* mark = plot->widget().findChild<QPushButton*>("mark");
    ASSERT_TRUE(mark->isEnabled());
    QTest::mouseClick(mark, Qt::LeftButton);
    QTest::keyClick(&plot->widget(), Qt::Key_M);
    EXPECT_EQ(asked, 2);

    bool warns = false;
    plot->followDepthAlarm([&] { return warns; });
    dive(5, 2);
    const auto markedTick = [&](int number) {
        now += 100ms;
        sub::TickReport report{tick++, now, {}, {}, stamp()};
        report.marker = number;
        history.onTick(report);
        plot->onTick(report);
    };
    markedTick(1);
    const double first = seconds();
    warns = true;
    dive(3, 4);
    warns = false;
    dive(2, 2);
    markedTick(2);
    plot->refresh();
    ASSERT_EQ(layers(u("标记")).size(), 1u);    // the first mark on the depth chart, in the legend
    EXPECT_EQ(layers(u("标记 1")).size(), 1u); // and on the motors' chart
    EXPECT_EQ(layers(u("标记 2")).size(), 2u);
    EXPECT_DOUBLE_EQ(layers(u("标记")).front()->property("at").toDouble(), first);
    EXPECT_EQ(layers(u("标记 2")).front()->property("number").toInt(), 2);
    EXPECT_EQ(lines(u("标记")).size(), 1u);
    ASSERT_EQ(layers(u("深度报警")).size(), 1u);
    EXPECT_EQ(lines(u("深度报警")).size(), 1u);
    const QVariantList spans = layers(u("深度报警")).front()->property("spans").toList();
    ASSERT_EQ(spans.size(), 1);
    EXPECT_NEAR(spans.front().toPointF().y() - spans.front().toPointF().x(), 2.9, 1e-6);

    history.clear();
    quiet(100ms);
    EXPECT_TRUE(layers(u("标记")).empty());
    EXPECT_TRUE(layers(u("标记 2")).empty());
    EXPECT_TRUE(lines(u("标记")).empty());
    markedTick(1);
    EXPECT_EQ(layers(u("标记")).size(), 1u);
}

TEST_F(Plot, AReplayIsTitledAsOneAndMarkedAtItsEnd)
{
    plot->showReplay("/dives/dive-20261222-081428.raw");
    EXPECT_TRUE(plot->widget().windowTitle().contains(u("回放 dive-20261222-081428.raw")))
        << plot->widget().windowTitle().toStdString();
    dive(10, 2);
    EXPECT_TRUE(layers(u("回放结束")).empty());
    plot->markReplayEnd();
    EXPECT_TRUE(plot->widget().windowTitle().contains(u("已结束"))) << plot->widget().windowTitle().toStdString();
    ASSERT_EQ(layers(u("回放结束")).size(), 1u);
    EXPECT_DOUBLE_EQ(layers(u("回放结束")).front()->property("at").toDouble(), seconds()); // where the recording ends
    EXPECT_EQ(lines(u("回放结束")).size(), 1u); // in the legend
}

TEST_F(Plot, ChartsAreNamedForAScreenReaderAfterTheirLines)
{
    const auto views = plot->widget().findChildren<QChartView*>();
    ASSERT_EQ(views.size(), 2);
    EXPECT_EQ(views[0]->accessibleName(), u("深度曲线图：当前深度与目标深度"));
    EXPECT_EQ(views[1]->accessibleName(), u("电机调节量曲线图：电机1至电机8"));
}

} // namespace
