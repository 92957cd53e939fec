// SPDX-License-Identifier: GPL-3.0-or-later
// The page --serve serves, loaded by Debian's Chromium, headless, from a headless console fed by
// the simulator: the values it shows are the console's CSV's, the lost link is bannered after a
// hang-up, a replay says it is one, and the page runs without a complaint of the browser's.
#include "chromium.h"
#include "program.h"
#include "scratchdir.h"
#include "textlines.h"

#include "recording/rawcapture.h"
#include "telemetry/fieldtable.h"
#include "telemetry/numberforms.h"
#include "telemetry/record.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;

// A dive of `seconds` for the simulator to play: the depth going down and up by a step of
// 0.05 m every few ticks, the target at 12.5 m, the motors changing with it.
fs::path writeDive(const fs::path& dir, int seconds)
{
    const fs::path file = dir / "dive-20261222-081428.raw";
    std::ofstream out(file);
    out << sub::kRawCaptureHeading << "\n" << sub::kRawCaptureStartedComment << "2026-12-22T08:14:28.000+00:00\n";
    for (int tick = 1; tick <= seconds * 10; ++tick) {
        std::vector<std::uint8_t> bytes(sub::kStreamMarker.begin(), sub::kStreamMarker.end());
        const int depthSteps = 200 + static_cast<int>(40 * std::sin(tick / 60.0)); // 10 m, ± 2 m
        for (std::uint8_t m = 1; m <= sub::kMotorCount; ++m)
            sub::Record{m, sub::RecordKind::Measurement, static_cast<std::uint16_t>(750 + (tick / 7 + m * 13) % 120 - 60)}.appendTo(bytes);
        sub::Record{0x10, sub::RecordKind::Measurement, static_cast<std::uint16_t>(depthSteps + 10)}.appendTo(bytes);
        sub::Record{0x10, sub::RecordKind::TargetDepth, 250}.appendTo(bytes);
        out << sub::rawCaptureLine(tick * 100, bytes);
    }
    return file;
}

// The CSV's rows by their time_ms: the cells in the field table's order.
std::map<long long, std::vector<std::string>> csvRows(const fs::path& dir)
{
    std::map<long long, std::vector<std::string>> rows;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".csv") continue;
        const std::vector<std::string> lines = linesOf(e.path());
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> cells = cellsOf(lines[i]);
            rows[std::stoll(cells[0])] = std::vector<std::string>(cells.begin() + 2, cells.end());
        }
    }
    return rows;
}

// What the page shows of every field, with the time of the record it shows and whether it is
// greyed, as one JSON text: the test reads the page as a user would, from its elements.
const QString kShownFields = R"(JSON.stringify(
  ['depth', 'target'].concat([2, 3, 4, 5, 6, 7, 8, 9].map(i => 'field' + i)).map(id => {
    const e = document.getElementById(id);
    return {text: e.textContent, at: e.dataset.at, stale: e.classList.contains('stale')};
  })))";

QJsonArray shownFields(Chromium& browser, const QString& page)
{
    const auto v = browser.evaluate(page, kShownFields);
    return v ? QJsonDocument::fromJson(v->toString().toUtf8()).array() : QJsonArray{};
}

QString text(Chromium& browser, const QString& page, const QString& id)
{
    const auto v = browser.evaluate(page, "(e => e.hidden ? '' : e.textContent)(document.getElementById('" + id + "'))");
    return v ? v->toString() : QString();
}

TEST(WebPage, ShowsTheValuesOfTheConsolesCsvAndBannersTheLinkLostAfterAHangUp)
{
    ScratchDir dir("webpage-live");
    const fs::path dive = writeDive(dir.path(), 60);
    Program sim(SUBSIM_EXECUTABLE, {"--replay", QString::fromStdString(dive.string()), "--hangup-after", "12"});
    const QString device = sim.firstLine();
    ASSERT_FALSE(device.isEmpty());
    Program console(SUBCONSOLE_EXECUTABLE, {"--headless", "--reconnect", "--port", device, "--record",
                                            QString::fromStdString(dir.path().string()), "--serve", "0"});
    const QString url = console.servedUrl();
    ASSERT_FALSE(url.isEmpty());

    Chromium browser;
    ASSERT_TRUE(browser.ok()) << browser.problem.toStdString();
    const QString page = browser.open(url, 390, 844, true, 2);
    ASSERT_TRUE(browser.waitUntil(page, "document.getElementById('depth').dataset.at > 3000", 20000));

    // Five looks at the page a second apart, while the line runs.
    std::vector<QJsonArray> looks;
    for (int i = 0; i < 5; ++i) {
        looks.push_back(shownFields(browser, page));
        Chromium::letRun(1000);
    }
    // The hang-up, twelve seconds in: the banner counts the outage, and every value greys.
    ASSERT_TRUE(browser.waitUntil(page, "/^通信中断 [2-9] 秒$/.test(document.getElementById('linkBanner').textContent)", 20000))
        << text(browser, page, "linkBanner").toStdString();
    for (const QJsonValue f : shownFields(browser, page)) EXPECT_TRUE(f.toObject()["stale"].toBool());
    EXPECT_TRUE(text(browser, page, "connectionBanner").isEmpty()); // the console is still heard
    console.stop();

    const auto rows = csvRows(dir.path());
    ASSERT_FALSE(rows.empty());
    for (const QJsonArray& look : looks) {
        ASSERT_EQ(look.size(), static_cast<qsizetype>(sub::kFieldCount));
        for (std::size_t f = 0; f < sub::kFieldCount; ++f) {
            const QJsonObject shown = look[static_cast<qsizetype>(f)].toObject();
            const long long at = shown["at"].toString().toLongLong();
            const auto row = rows.find(at);
            ASSERT_NE(row, rows.end()) << "no CSV row at " << at;
            const std::string csv = row->second[f];
            // The depths with two decimals, as the dive display writes them; the motors as the CSV does.
            const std::string page = shown["text"].toString().toStdString();
            if (f < 2) EXPECT_DOUBLE_EQ(std::stod(page), std::stod(csv)) << sub::kFieldTable[f].key;
            else EXPECT_EQ(page, csv) << sub::kFieldTable[f].key;
            EXPECT_FALSE(shown["stale"].toBool());
        }
    }
    // The page said nothing amiss: no script error, no refusal of its own content policy.
    EXPECT_TRUE(browser.complaints().isEmpty()) << browser.complaints().join('\n').toStdString();
}

TEST(WebPage, AReplaySaysItIsOneAndThatItHasEnded)
{
    ScratchDir dir("webpage-replay");
    const fs::path dive = writeDive(dir.path(), 8);
    Program console(SUBCONSOLE_EXECUTABLE, {"--headless", "--replay", QString::fromStdString(dive.string()), "--serve", "0"});
    const QString url = console.servedUrl();
    ASSERT_FALSE(url.isEmpty());
    Chromium browser;
    ASSERT_TRUE(browser.ok()) << browser.problem.toStdString();
    const QString page = browser.open(url, 1280, 800);
    ASSERT_TRUE(browser.waitUntil(page, "document.getElementById('replayBanner').textContent === "
                                        "'回放 dive-20261222-081428.raw'", 20000));
    EXPECT_TRUE(text(browser, page, "depth").contains('.'));
    // Its end, as the console went with it: the page keeps the last it was told.
    ASSERT_TRUE(browser.waitUntil(page, "document.getElementById('replayBanner').textContent.endsWith('（已结束）')", 20000));
    ASSERT_TRUE(browser.waitUntil(page, "!document.getElementById('connectionBanner').hidden", 10000));
    EXPECT_EQ(text(browser, page, "connectionBanner"), QString::fromUtf8("与控制台的连接中断，正在重新连接…"));
    EXPECT_TRUE(text(browser, page, "depth").contains('.'));
    // The dive's time under the dive display's name for it, written as the dive display writes
    // it: eight seconds of dive.
    const auto caption = browser.evaluate(page, "document.getElementById('diveTime').previousElementSibling.textContent");
    EXPECT_EQ(caption ? caption->toString() : QString(), QString::fromUtf8("潜水时间"));
    EXPECT_EQ(text(browser, page, "diveTime"), QString("0:00:08"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
