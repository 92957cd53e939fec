// SPDX-License-Identifier: GPL-3.0-or-later
// What the page's server keeps of a run for the pages, and the messages it writes them: the
// points a plot of steps needs, bounded to the recent minutes, and JSON a browser can read.
#include "web/liverecord.h"

#include "telemetry/fieldtable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using sub::Field;
using sub::LiveRecord;
using Point = LiveRecord::Point;

// Builds the news of a run for one field, with no point suspect. The pairs go in oldest first,
// since the state's clock is overwritten on each turn and ends at the last one's time.
sub::LiveFeed::News readings(Field f, std::initializer_list<std::pair<int, sub::Hundredths>> timesAndValues)
{
    sub::LiveFeed::News news;
    sub::LiveState state;
    state.ticked = true;
    for (const auto& [ms, v] : timesAndValues) {
        news.points.push_back({f, std::chrono::milliseconds(ms), v, false});
        state.now.sinceStart = std::chrono::milliseconds(ms);
    }
    news.state = state;
    return news;
}

// Bad JSON is reported together with the message but does not stop the test: the caller gets an
// empty object, and its own checks then fail on the missing values.
QJsonObject parsed(const std::string& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << json;
    return doc.object();
}

TEST(LiveRecord, KeepsThePointsAPlotOfStepsNeedsAndBreaksTheLineAtASilence)
{
    LiveRecord record;
    // Held at 10.00 m for half a second, 10.05 m from 600 ms, then nothing for 1.5 s.
    record.take(readings(Field::CurrentDepth, {{100, 1000}, {200, 1000}, {300, 1000}, {400, 1000}, {500, 1000},
                                               {600, 1005}, {700, 1005}, {800, 1005}, {2300, 1010}, {2400, 1010}}));
    // Four of the ten readings are kept. 200 to 500 ms repeat the 1000 of 100 ms, and 700 ms
    // repeats the 1005 of 600 ms. 800 ms is a repeat too, but 2300 - 800 = 1500 ms of silence
    // follows, and without it the line would end at 600 ms. 2400 ms repeats 1010.
    const std::deque<Point> expected{
        {100ms, 1000, 0},
        {600ms, 1005, 0},                  // the step
        {800ms, 1005, 0},                  // the last reading before the silence
        {2300ms, 1010, Point::AfterSilence}, // and the first after it
    };
    EXPECT_EQ(record.points(Field::CurrentDepth), expected);
    EXPECT_TRUE(record.points(Field::TargetDepth).empty());

    // A silence of exactly a second is none, as the console's staleness counts it.
    record.take(readings(Field::CurrentDepth, {{3400, 1015}}));
    // The gap runs from the last reading, 2400 ms, not from the last kept point, 2300 ms: 3400 -
    // 2400 = 1000 ms is no silence, while 3400 - 2300 = 1100 ms would have set the flag.
    EXPECT_EQ(record.points(Field::CurrentDepth).back(), (Point{3400ms, 1015, 0}));

    // A suspect reading is marked, and the line goes on from the trusted one before it.
    sub::LiveFeed::News suspect = readings(Field::CurrentDepth, {{3500, 9000}, {3600, 1015}});
    // The 1015 at 3600 ms equals the trusted value of 3400 ms and adds no point. Had 9000 become
    // the held value, 3600 ms would be a step and the last point.
    suspect.points[0].suspect = true;
    record.take(suspect);
    EXPECT_EQ(record.points(Field::CurrentDepth).back(), (Point{3500ms, 9000, Point::Suspect}));
}

TEST(LiveRecord, RemembersTheLastFiveMinutesAndThePointTheLineComesInFrom)
{
    LiveRecord record;
    // The value changes once a second and the reading at the half second repeats it, so one point
    // a second is kept, the last at 399000 ms though the clock reaches 399500.
    for (int s = 0; s < 400; ++s) record.take(readings(Field::Motor3, {{s * 1000, s % 2 ? 100 : 200}, {s * 1000 + 500, s % 2 ? 100 : 200}}));
    const std::deque<Point>& kept = record.points(Field::Motor3);
    // With a span of 300000 ms the edge lies at 99500 ms. The point at 99000 stays although it is
    // older, as it holds the value the line has on entering the plot; the one at 100000 is the
    // first inside.
    const auto edge = 399500ms - LiveRecord::kSpan;
    ASSERT_GE(kept.size(), 2u);
    EXPECT_LE(kept[0].at, edge);
    EXPECT_GT(kept[1].at, edge);
    EXPECT_EQ(kept.back().at, 399000ms);

    // However the values change, a field holds at most kMostPoints.
    LiveRecord busy;
    sub::LiveFeed::News news;
    news.state = sub::LiveState{};
    // Five thousand different values within five seconds: none is a repeat and none is too old, so
    // the count is what limits them.
    for (int i = 0; i < 5000; ++i) news.points.push_back({Field::Motor1, std::chrono::milliseconds(i), i, false});
    busy.take(news);
    EXPECT_EQ(busy.points(Field::Motor1).size(), LiveRecord::kMostPoints);
}

TEST(LiveRecord, TheWelcomeHasTheFieldTableTheStateTheRecentPointsAndTheLog)
{
    LiveRecord record;
    sub::LiveFeed::News news = readings(Field::TargetDepth, {{100, 1250}, {200, 1250}});
    news.state->fields[Field::TargetDepth] = {1250, 200ms, false, false};
    news.state->fields[Field::CurrentDepth] = {1455, 100ms, true, false};
    news.state->metresPerMinute = -1.25;
    news.state->deepest = 1455;
    news.state->lastRecord = 200ms;
    news.state->replay = true;
    news.state->replayName = "dive-20261222-081428.raw";
    news.state->now.wall = std::chrono::system_clock::from_time_t(1797926400);
    news.log.push_back({{150ms, news.state->now.wall}, "电机1自检成功！"});
    // Quotes, backslashes and control characters cannot stand bare in a JSON string; parsed back
    // below, the text must come out as it went in.
    news.log.push_back({{160ms, news.state->now.wall}, "quote \" backslash \\ tab \t bell \a"});
    record.take(news);

    const QJsonObject welcome = parsed(record.welcome());
    EXPECT_EQ(welcome["kind"].toString(), "welcome");
    EXPECT_EQ(welcome["span"].toInt(), 300000);
    EXPECT_EQ(welcome["staleAfter"].toInt(), 1000);
    const QJsonArray table = welcome["table"].toArray();
    ASSERT_EQ(table.size(), static_cast<qsizetype>(sub::kFieldCount));
    EXPECT_EQ(table[0].toObject()["label"].toString(), QString::fromUtf8("当前深度"));
    EXPECT_EQ(table[1].toObject()["dashed"].toBool(), true);
    EXPECT_EQ(table[9].toObject()["colour"].toString(), "#0f8a99");
    EXPECT_EQ(table[2].toObject()["panel"].toString(), "motors");
    EXPECT_EQ(welcome["t"].toInt(), 200);
    const QJsonArray fields = welcome["fields"].toArray();
    EXPECT_EQ(fields[0].toObject()["v"].toInt(), 1455);
    EXPECT_TRUE(fields[0].toObject()["stale"].toBool());
    EXPECT_EQ(fields[1].toObject()["at"].toInt(), 200);
    EXPECT_TRUE(fields[2].toObject()["v"].isNull());
    EXPECT_DOUBLE_EQ(welcome["speed"].toDouble(), -1.25);
    EXPECT_EQ(welcome["deepest"].toInt(), 1455);
    EXPECT_EQ(welcome["lastRecord"].toInt(), 200);
    EXPECT_TRUE(welcome["replay"].toBool());
    EXPECT_EQ(welcome["replayName"].toString(), "dive-20261222-081428.raw");
    EXPECT_TRUE(welcome["ended"].isNull());
    // A point travels as field index, milliseconds, hundredths and flags. The reading at 200 ms
    // repeats 1250 and is left out.
    EXPECT_EQ(welcome["points"].toArray(), (QJsonArray{QJsonArray{1, 100, 1250, 0}}));
    const QJsonArray log = welcome["log"].toArray();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].toArray()[0].toInt(), 150);
    EXPECT_EQ(log[0].toArray()[2].toString(), QString::fromUtf8("电机1自检成功！"));
    EXPECT_EQ(log[1].toArray()[2].toString(), "quote \" backslash \\ tab \t bell \a");
    EXPECT_EQ(log[0].toArray()[1].toString().size(), 8); // HH:MM:SS, as the dive display shows it
}

TEST(LiveRecord, AnUpdateCarriesWhatCameSinceTheLastOne)
{
    LiveRecord record;
    record.take(readings(Field::Motor2, {{100, 10}, {200, 20}}));
    EXPECT_EQ(parsed(record.update())["points"].toArray().size(), 2);
    sub::LiveFeed::News next = readings(Field::Motor2, {{300, 20}, {400, 30}});
    next.log.push_back({{400ms, {}}, "目标深度设定为12.5米"});
    record.take(next);
    const QJsonObject update = parsed(record.update());
    EXPECT_EQ(update["kind"].toString(), "update");
    EXPECT_FALSE(update.contains("table"));
    // 300 ms repeats the 20 that the previous update carried: the last value is remembered across
    // updates, so the step to 30 goes alone.
    EXPECT_EQ(update["points"].toArray(), (QJsonArray{QJsonArray{3, 400, 30, 0}}));
    EXPECT_EQ(update["log"].toArray().size(), 1);
    EXPECT_EQ(parsed(record.update())["points"].toArray().size(), 0);
    record.take(readings(Field::Motor2, {{500, 40}}));
    record.skipUpdate(); // nobody watched
    EXPECT_EQ(parsed(record.update())["points"].toArray().size(), 0);
    // The points of 100, 200, 400 and 500 ms: an update or a skip empties the list of what is new,
    // not the record a welcome is written from.
    EXPECT_EQ(parsed(record.welcome())["points"].toArray().size(), 4); // but it is kept
}

} // namespace
