// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/rawcapture.h"
#include "recording/recorder.h"
#include "session/session.h"

#include "fakeclock.h"
#include "fakeport.h"
#include "telemetryfakes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> linesOf(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A recorder on a clock the test moves, fed by a real session.
class Recording : public testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("subconsole-recording-test-" + std::to_string(::getpid()));
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::unique_ptr<sub::Recorder> start(std::string& error)
    {
        return sub::Recorder::start(dir, error, {}, [this] { return steady(); }, [this] { return wall; });
    }

    // The one file of the recording whose name ends so.
    fs::path onlyFile(const std::string& ending) const
    {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().string().ends_with(ending)) found.push_back(e.path());
        EXPECT_EQ(found.size(), 1u) << ending;
        return found.empty() ? fs::path() : found.front();
    }

    fs::path dir;
    FakeClock steady;
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::from_time_t(1797926400); // 2026-12-22
};

TEST_F(Recording, CsvHoldsTheKnownValuesOfAKnownStream)
{
    std::string error;
    auto recorder = start(error);
    ASSERT_TRUE(recorder) << error;
    FakePort port;
    sub::Session session{port};
    session.addSink(*recorder);

    session.tick(kMarker + recordBytes(0x10, sub::RecordKind::Measurement, 300) +   // 14.5 m
              recordBytes(0x10, sub::RecordKind::TargetDepth, 250) +             // 12.5 m
              recordBytes(0x01, sub::RecordKind::Measurement, 900) +             // motor 1 60 %
              recordBytes(0x08, sub::RecordKind::Measurement, 749),              // motor 8 -0.4 %
                 steady.advance(100ms));
    session.tick({}, steady.advance(100ms)); // nothing: no row
    session.tick(recordBytes(0x10, sub::RecordKind::Measurement, 0xFFFF), steady.advance(100ms)); // -0.55 m
    recorder.reset();
    const fs::path csvFile = onlyFile(".csv");

    const auto rows = linesOf(csvFile);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "time_ms,wall_time,current_depth_m,target_depth_m,motor1_percent,motor2_percent,"
                       "motor3_percent,motor4_percent,motor5_percent,motor6_percent,motor7_percent,motor8_percent");
    EXPECT_EQ(rows[1].substr(0, 4), "100,");
    EXPECT_EQ(rows[1].substr(rows[1].find(',', 4)), ",14.5,12.5,60,,,,,,,-0.4");
    EXPECT_EQ(rows[2].substr(rows[2].find(',', 4)), ",-0.55,,,,,,,,,");
    // ISO 8601 with milliseconds and the offset.
    const std::string wallTime = rows[1].substr(4, rows[1].find(',', 4) - 4);
    EXPECT_EQ(wallTime.size(), std::string("2026-12-22T00:00:00.000+00:00").size()) << wallTime;
    EXPECT_EQ(wallTime[10], 'T');
}

TEST_F(Recording, RawCaptureReadsBackAsTheBytesThatCame)
{
    std::string error;
    auto recorder = start(error);
    ASSERT_TRUE(recorder) << error;
    const Bytes first{0xB3, 0x8F, 0x80, 0x00, 0xFF}, second{0x1A};
    recorder->onTick({1, steady.advance(120ms), first, {}});
    recorder->onTick({2, steady.advance(100ms), {}, {}});
    recorder->onTick({3, steady.advance(95ms), second, {}});
    recorder->onLogAppended("系统自检:");
    recorder.reset();
    const fs::path rawFile = onlyFile(".raw"), logFile = onlyFile("-log.txt");
    EXPECT_TRUE(rawFile.filename().string().starts_with("dive-")) << rawFile;

    std::vector<sub::CapturedRead> reads;
    for (const std::string& line : linesOf(rawFile))
        if (auto read = sub::parseRawCaptureLine(line)) reads.push_back(*read);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].ms, 120);
    EXPECT_EQ(reads[0].bytes, first);
    EXPECT_EQ(reads[1].ms, 315);
    EXPECT_EQ(reads[1].bytes, second);

    const auto log = linesOf(logFile);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("315\t2026-")) << log[0];
    EXPECT_TRUE(log[0].ends_with("\t系统自检:")) << log[0];
}

TEST(RawCapture, DamagedLinesAreSkipped)
{
    for (const char* line : {"# comment", "", "12", "x 00", "-5 00", "10 0", "10 0G", "10 00 11"})
        EXPECT_FALSE(sub::parseRawCaptureLine(line)) << line;
    EXPECT_EQ(sub::parseRawCaptureLine("7 0aFf\r\n")->bytes, (Bytes{0x0A, 0xFF}));
}

TEST_F(Recording, ADirectoryThatCannotBeMadeIsRefused)
{
    fs::create_directories(dir);
    std::ofstream(dir / "file") << "x";
    std::string error;
    EXPECT_FALSE(sub::Recorder::start(dir / "file" / "dives", error));
    EXPECT_NE(error.find("file"), std::string::npos) << error;
    EXPECT_FALSE(sub::Recorder::start(dir / "file", error));
}

} // namespace
