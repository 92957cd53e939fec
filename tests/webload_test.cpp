// SPDX-License-Identifier: GPL-3.0-or-later
// Fifty browsers on a console's page for a minute, and one that never reads, beside a console
// that serves no page, each on a simulator of its own at the full line rate: every page is
// updated throughout, the one that stopped reading is let go, and the
// served console ticks as the other does (its recording has a row for every tick the other's
// has, and no longer a gap between two).
#include "program.h"
#include "scratchdir.h"
#include "textlines.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The times of a recording's rows, from `from` ms on until `to`.
std::vector<long long> rowTimes(const fs::path& dir, long long from, long long to)
{
    std::vector<long long> times;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".csv") continue;
        const std::vector<std::string> lines = linesOf(e.path());
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const long long t = std::stoll(lines[i].substr(0, lines[i].find(',')));
            if (t >= from && t < to) times.push_back(t);
        }
    }
    return times;
}

long long longestGap(const std::vector<long long>& times)
{
    long long gap = 0;
    for (std::size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
    return gap;
}

TEST(WebLoad, FiftyPagesAndOneThatNeverReadsForAMinuteLeaveTheTickAsItWas)
{
    ScratchDir dir("webload");
    fs::create_directories(dir.path() / "alone");
    fs::create_directories(dir.path() / "served");
    Program simAlone(SUBSIM_EXECUTABLE, {"--full-rate"});
    Program simServed(SUBSIM_EXECUTABLE, {"--full-rate"});
    const QString alonePort = simAlone.firstLine(), servedPort = simServed.firstLine();
    ASSERT_FALSE(alonePort.isEmpty());
    ASSERT_FALSE(servedPort.isEmpty());
    Program alone(SUBCONSOLE_EXECUTABLE, {"--headless", "--port", alonePort, "--record",
                                          QString::fromStdString((dir.path() / "alone").string())});
    Program served(SUBCONSOLE_EXECUTABLE, {"--headless", "--port", servedPort, "--record",
                                           QString::fromStdString((dir.path() / "served").string()), "--serve", "0"});
    const QString url = served.servedUrl();
    ASSERT_FALSE(url.isEmpty());

    Program viewers(WEBVIEWERS_EXECUTABLE, {url, "--viewers", "50", "--stalled", "1", "--seconds", "60"});
    const QString said = viewers.output(90000);
    alone.stop();
    served.stop();
    std::printf("%s", qPrintable(said));

    static const QRegularExpression seen(
        "viewers (\\d+) welcomed (\\d+) closed (\\d+) updates-per-second ([\\d.]+) ([\\d.]+) ([\\d.]+) last-t (\\d+)");
    static const QRegularExpression stalled("stalled (\\d+) dropped (\\d+) after-seconds ([\\d.]+)");
    const auto v = seen.match(said), s = stalled.match(said);
    ASSERT_TRUE(v.hasMatch() && s.hasMatch()) << said.toStdString();
    EXPECT_EQ(v.captured(2).toInt(), 50); // each had the state at once
    EXPECT_EQ(v.captured(3).toInt(), 0);  // and none was let go
    // The vehicle at rest: an update a second, to every page alike.
    EXPECT_GE(v.captured(4).toDouble(), 0.9); // the slowest page, updates a second
    EXPECT_LE(v.captured(6).toDouble(), 2.1);
    EXPECT_EQ(s.captured(2).toInt(), 1); // the one that never read

    // The minute the pages watched, in both recordings: the same ticks, the same longest gap.
    const long long lastT = v.captured(7).toLongLong();
    const auto aloneRows = rowTimes(dir.path() / "alone", lastT - 55000, lastT);
    const auto servedRows = rowTimes(dir.path() / "served", lastT - 55000, lastT);
    std::printf("rows in the last 55 s: alone %zu, served %zu; longest gap: alone %lld ms, served %lld ms\n",
                aloneRows.size(), servedRows.size(), longestGap(aloneRows), longestGap(servedRows));
    ASSERT_GT(aloneRows.size(), 500u);
    EXPECT_GE(servedRows.size() + 5, aloneRows.size());
    EXPECT_LE(longestGap(servedRows), longestGap(aloneRows) + 100);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
