// SPDX-License-Identifier: GPL-3.0-or-later
// The console headless on the simulator's noisy line, as a pilot runs it to record a dive: what
// it recorded as the vehicle's depth against what the simulator says it sent.
#include "consoleprocess.h"
#include "textlines.h"

#include "telemetry/fieldtable.h"
#include "telemetry/formats.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;

QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// A row of the recording's CSV (or the simulator's truth, which has the same columns): its time
// of day and the current depth in hundredths, when it holds one.
struct DepthAt {
    sub::WallTime wall;
    std::optional<sub::Hundredths> depth;
    std::string suspect;
};

// The columns found by their names in the heading.
std::vector<DepthAt> depths(const std::filesystem::path& csv)
{
    std::vector<DepthAt> rows;
    const auto lines = linesOf(csv);
    if (lines.empty()) return rows;
    const std::vector<std::string> heading = cellsOf(lines[0]);
    const auto column = [&](const std::string& name) {
        return static_cast<std::size_t>(std::find(heading.begin(), heading.end(), name) - heading.begin());
    };
    const std::size_t wall = column("wall_time"), depth = column(std::string(sub::rowOf(sub::Field::CurrentDepth).key)),
                      suspect = column("suspect");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> cells = cellsOf(lines[i]);
        if (cells.size() != heading.size()) continue;
        DepthAt row{*sub::parseWallTimeText(cells[wall]), std::nullopt, suspect < cells.size() ? cells[suspect] : ""};
        if (!cells[depth].empty()) row.depth = std::llround(std::stod(cells[depth]) * 100);
        rows.push_back(row);
    }
    return rows;
}

// A dive to 25 m at 0.5 m/s on a line that damages, drops or inserts one byte in 500, recorded
// headless for 25 s: every depth the recording took as the vehicle's lies within what the check
// lets through in one record (0.15 m and a tenth of a second at 2 m/s) and the vehicle's own
// travel of the moment (a frame or so between its sending and the console's tick) of a depth
// the simulator sent at about that time; what was not taken is in the suspect column, and the
// log said so.
TEST(NoisyLine, AHeadlessRecordingHoldsNoDepthBeyondTheVehiclesTolerance)
{
    TempDir dir;
    const std::filesystem::path truth = dir.path() / "truth.csv";
    QProcess sim;
    sim.start(SUBSIM_EXECUTABLE, {"--noise", "0.002", "--seed", "7", "--target", "25", "--truth",
                                  QString::fromStdString(truth.string()), "--log", QString::fromStdString((dir.path() / "sim.log").string())});
    ASSERT_TRUE(sim.waitForStarted(5000) && sim.waitForReadyRead(5000));
    const QString pty = QString::fromLocal8Bit(sim.readLine()).trimmed();

    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    console.setProcessEnvironment(env);
    const std::filesystem::path recording = dir.path() / "dives";
    std::filesystem::create_directory(recording);
    console.start(SUBCONSOLE_EXECUTABLE, {"--headless", "--port", pty, "--record", QString::fromStdString(recording.string())});
    ASSERT_TRUE(console.waitForStarted(5000));
    QThread::sleep(25);
    ::kill(static_cast<pid_t>(console.processId()), SIGTERM);
    ASSERT_TRUE(console.waitForFinished(5000));
    sim.terminate();
    sim.waitForFinished(5000);

    const std::vector<DepthAt> sent = depths(truth);
    ASSERT_GT(sent.size(), 200u);
    std::vector<std::filesystem::path> csvs;
    for (const auto& e : std::filesystem::directory_iterator(recording))
        if (e.path().extension() == ".csv") csvs.push_back(e.path());
    ASSERT_EQ(csvs.size(), 1u);
    const std::vector<DepthAt> taken = depths(csvs[0]);
    ASSERT_GT(taken.size(), 200u);

    constexpr sub::Hundredths kVehicleTravel = 5; // a tenth of a second at 0.5 m/s
    constexpr sub::Hundredths kWithin = sub::kDepthEnvelope.tolerance + sub::kFastestVerticalSpeed / 10 + kVehicleTravel;
    std::size_t compared = 0, suspect = 0;
    for (const DepthAt& row : taken) {
        if (!row.suspect.empty()) ++suspect;
        if (!row.depth) continue;
        // What the vehicle sent in the second before the tick, and a little after (the two
        // clocks are the same machine's, read a moment apart).
        std::optional<sub::Hundredths> lowest, highest;
        for (const DepthAt& s : sent) {
            if (s.wall < row.wall - 1s || s.wall > row.wall + 50ms || !s.depth) continue;
            lowest = std::min(lowest.value_or(*s.depth), *s.depth);
            highest = std::max(highest.value_or(*s.depth), *s.depth);
        }
        if (!lowest) continue;
        ++compared;
        EXPECT_GE(*row.depth, *lowest - kWithin) << sub::wallTimeText(row.wall);
        EXPECT_LE(*row.depth, *highest + kWithin) << sub::wallTimeText(row.wall);
    }
    EXPECT_GT(compared, 150u);
    EXPECT_GT(suspect, 0u) << "the noise reached the console";
    const QString out = QString::fromUtf8(console.readAllStandardOutput());
    EXPECT_TRUE(out.contains(u("个可疑读数未采用"))) << out.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
