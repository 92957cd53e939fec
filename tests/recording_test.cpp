// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/filewriter.h"
#include "recording/rawcapture.h"
#include "recording/recorder.h"
#include "session/session.h"

#include "fakeclock.h"
#include "fakeport.h"
#include "telemetryfakes.h"
#include "textlines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A recorder on a clock the test moves, fed by a real session.
class Recording : public testing::Test {
protected:
    // The directory is only cleared here, not made: the recorder under test has to make it. A test
    // that needs it beforehand creates it itself.
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = fs::temp_directory_path() / ("subconsole-recording-test-" + std::to_string(::getpid()));
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Every recorder started here gets the same wall time, so several in one test compete for the
    // same file names. Notify and limits come in the opposite order to Recorder::start, because
    // tests set limits more often than a notice handler.
    std::unique_ptr<sub::Recorder> start(std::string& error, sub::FileWriter::Limits limits = {},
                                         sub::Recorder::Notify notify = {})
    {
        return sub::Recorder::start(dir, steady.wall, error, std::move(notify), limits);
    }
    // Now on the run's clock, as the records write it.
    sub::Stamp stamp() const
    {
        // Both halves of the stamp come from this one difference, so a record's milliseconds and
        // its wall time cannot drift apart.
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(steady.time - started);
        return {since, steady.wall + since};
    }
    // A tick `by` after the last, that brought `bytes`.
    sub::TickReport tickAfter(std::chrono::milliseconds by, std::span<const std::uint8_t> bytes = {})
    {
        // The clock moves before the report is built, so its time and its stamp both lie after the
        // step. The report holds only a span: the caller's bytes must outlive its use.
        steady.advance(by);
        return {++ticks, steady.time, bytes, {}, stamp()};
    }

    fs::path dir;
    FakeClock steady; // 2026-12-22 at its start
    // Initialised from steady, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    const sub::TimePoint started = steady.time;
    // Incremented before use, so the first report carries tick 1.
    sub::Tick ticks = 0;
};

TEST_F(Recording, CsvHoldsTheKnownValuesOfAKnownStream)
{
    std::string error;
    auto recorder = start(error);
    ASSERT_TRUE(recorder) << error;
    FakePort port;
    sub::Session session{port, steady};
    session.begin(started, steady.wall);
    session.addSink(*recorder);

    // The expected cells fit these sums: measured depth 300 / 20 - 0.5 = 14.5, target depth 250 /
    // 20 = 12.5, motors (900 - 750) / 2.5 = 60 and (749 - 750) / 2.5 = -0.4.
    session.tick(kMarker + recordBytes(0x10, sub::RecordKind::Measurement, 300) +   // 14.5 m
              recordBytes(0x10, sub::RecordKind::TargetDepth, 250) +             // 12.5 m
              recordBytes(0x01, sub::RecordKind::Measurement, 900) +             // motor 1 60 %
              recordBytes(0x08, sub::RecordKind::Measurement, 749),              // motor 8 -0.4 %
                 steady.advance(100ms));
    session.tick({}, steady.advance(100ms)); // nothing: no row
    // 0xFFFF read as a signed 16-bit number is -1, and -1 / 20 - 0.5 = -0.55.
    session.tick(recordBytes(0x10, sub::RecordKind::Measurement, 0xFFFF), steady.advance(100ms)); // -0.55 m
    // The pilot's marks: a row of their own in a tick that brought nothing, and beside the
    // readings in one that did.
    EXPECT_EQ(session.mark(), 1);
    session.tick({}, steady.advance(100ms));
    EXPECT_EQ(session.mark(), 2);
    session.tick(recordBytes(0x10, sub::RecordKind::Measurement, 300), steady.advance(100ms));
    // The path is copied out while the recorder still exists. Destroying the recorder then
    // finishes the files before they are read; the session still has it as a sink, so no tick may
    // follow.
    const fs::path csvFile = recorder->files().csv;
    recorder.reset();

    const auto rows = linesOf(csvFile);
    // The header and four rows, for 100, 300, 400 and 500 ms. The empty tick at 200 ms left none.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "time_ms,wall_time,current_depth_m,target_depth_m,motor1_percent,motor2_percent,"
                       "motor3_percent,motor4_percent,motor5_percent,motor6_percent,motor7_percent,motor8_percent,marker,"
                       "suspect");
    EXPECT_EQ(rows[1].substr(0, 4), "100,");
    // "100," fills indexes 0 to 3, so a search from index 4 finds the comma after the wall time,
    // and the rest of the row is compared without it. Motors 2 to 7 sent nothing and leave six
    // empty cells between 60 and -0.4.
    EXPECT_EQ(rows[1].substr(rows[1].find(',', 4)), ",14.5,12.5,60,,,,,,,-0.4,,");
    // 15 m up in a tenth of a second: kept, apart from the values.
    EXPECT_EQ(rows[2].substr(rows[2].find(',', 4)), ",,,,,,,,,,,,current_depth_m=-0.55");
    EXPECT_EQ(rows[3].substr(0, 4), "400,");
    // The marker is the eleventh cell after the wall time, hence eleven commas before the 1 and
    // one more for the empty suspect cell.
    EXPECT_EQ(rows[3].substr(rows[3].find(',', 4)), ",,,,,,,,,,,1,");
    EXPECT_EQ(rows[4].substr(rows[4].find(',', 4)), ",14.5,,,,,,,,,,2,");
    // ISO 8601 with milliseconds and the offset.
    const std::string wallTime = rows[1].substr(4, rows[1].find(',', 4) - 4);
    // Only the shape is compared, by its length and by the T that follows the ten characters of
    // the date.
    EXPECT_EQ(wallTime.size(), std::string("2026-12-22T00:00:00.000+00:00").size()) << wallTime;
    EXPECT_EQ(wallTime[10], 'T');
}

TEST_F(Recording, RawCaptureReadsBackAsTheBytesThatCame)
{
    std::string error;
    auto recorder = start(error);
    ASSERT_TRUE(recorder) << error;
    const Bytes first{0xB3, 0x8F, 0x80, 0x00, 0xFF}, second{0x1A};
    recorder->onTick(tickAfter(120ms, first));
    // A tick without bytes moves the time on but must leave no line in the capture: the reads
    // expected below are at 120 ms and at 120 + 100 + 95 = 315 ms.
    recorder->onTick(tickAfter(100ms));
    recorder->onTick(tickAfter(95ms, second));
    recorder->onLogAppended("系统自检:", stamp());
    const fs::path rawFile = recorder->files().raw, logFile = recorder->files().log;
    EXPECT_TRUE(rawFile.filename().string().starts_with("dive-")) << rawFile;
    recorder.reset();

    std::vector<sub::CapturedRead> reads;
    // Lines that do not parse as a read are passed over here, so the count below is of reads and
    // not of lines in the file.
    for (const std::string& line : linesOf(rawFile))
        if (auto read = sub::parseRawCaptureLine(line)) reads.push_back(*read);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].ms, 120);
    EXPECT_EQ(reads[0].bytes, first);
    EXPECT_EQ(reads[1].ms, 315);
    EXPECT_EQ(reads[1].bytes, second);

    const auto log = linesOf(logFile);
    ASSERT_EQ(log.size(), 1u);
    // A log line is the milliseconds, the wall time and the text, with a tab between them.
    EXPECT_TRUE(log[0].starts_with("315\t2026-")) << log[0];
    EXPECT_TRUE(log[0].ends_with("\t系统自检:")) << log[0];
}

TEST_F(Recording, ANameAnotherRunHoldsIsNeverWrittenInto)
{
    // Another console, started in the same second, has made its CSV and not yet its raw
    // capture: this one takes the next name and leaves that file alone.
    std::string error;
    auto first = start(error);
    ASSERT_TRUE(first) << error;
    // Made from the first run's own stem, so it is the name the second run would try next. The
    // temporary stream closes at the end of its statement, so the file is complete before the
    // second start.
    const fs::path taken = first->files().csv.parent_path() / (first->files().raw.stem().string() + "-2.csv");
    std::ofstream(taken) << "another run's\n";
    auto second = start(error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(second->files().raw.stem().string(), first->files().raw.stem().string() + "-3");
    // Giving up the name must leave nothing behind: a raw file made before the clash was seen
    // would show here.
    EXPECT_FALSE(fs::exists(first->files().csv.parent_path() / (first->files().raw.stem().string() + "-2.raw")));
    // The second recorder has to be finished before the check, or something it wrote late into the
    // taken file could be missed.
    second.reset();
    EXPECT_EQ(linesOf(taken), std::vector<std::string>{"another run's"});
}

TEST_F(Recording, SixRunsStartedTogetherKeepSixSetsOfFiles)
{
    constexpr int kRuns = 6;
    std::vector<std::thread> runs;
    for (int run = 0; run < kRuns; ++run) {
        // The threads share only the directory and a clock that nobody moves meanwhile.
        // ASSERT_TRUE returns from the lambda alone, so a run that fails to start also shows up as
        // a missing log in the comparison below.
        runs.emplace_back([this, run] {
            std::string error;
            auto recorder = start(error);
            ASSERT_TRUE(recorder) << error;
            recorder->onLogAppended("run " + std::to_string(run), {});
        });
    }
    for (std::thread& run : runs) run.join();
    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().string().ends_with("-log.txt")) {
            const auto lines = linesOf(entry.path());
            ASSERT_EQ(lines.size(), 1u) << entry.path();
            logs.push_back(lines[0].substr(lines[0].rfind('\t') + 1));
        }
    // Neither the threads nor the directory listing have a fixed order.
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(logs, (std::vector<std::string>{"run 0", "run 1", "run 2", "run 3", "run 4", "run 5"}));
    // Raw capture, CSV and log for each run, 18 files in all: a name tried and given up must not
    // leave a stray file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3 * kRuns);
}

TEST_F(Recording, TheLogEndsWithWhyTheRunEnded)
{
    std::string error;
    auto recorder = start(error);
    ASSERT_TRUE(recorder) << error;
    recorder->onLogAppended("系统自检:", stamp());
    // The reports are built only for their stamps, 500 ms here and 1000 ms for the second call,
    // and are not handed to the recorder. The second call must add no line, so the log holds the
    // entry and one ending.
    recorder->end("收到信号 SIGTERM", tickAfter(500ms).stamp);
    recorder->end("退出", tickAfter(500ms).stamp); // the first reason counts
    const fs::path logFile = recorder->files().log;
    recorder.reset();
    const auto log = linesOf(logFile);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].starts_with("500\t")) << log[1];
    EXPECT_TRUE(log[1].ends_with("\t运行结束：收到信号 SIGTERM")) << log[1];
}

TEST_F(Recording, DeletedFilesStopTheRecordingWithOneNotice)
{
    std::string error;
    std::vector<std::string> notices;
    auto recorder = start(error, {.flushInterval = std::chrono::milliseconds(1)},
                          [&](const sub::Recorder::Notice& n) { notices.push_back(n.logText); });
    ASSERT_TRUE(recorder) << error;
    // On a POSIX system a removed file can still be written through its open descriptor, so
    // successful writes alone would not reveal the loss.
    fs::remove_all(dir);
    const Bytes bytes{0xB3, 0x8F, 0x80};
    // The fake clock stands still here, so real sleeping gives the recorder time to notice. The
    // loop gives up after 2000 rounds of 5 ms, about 10 s, rather than hang.
    for (int i = 0; i < 2000 && !recorder->stopped(); ++i) {
        recorder->onTick(tickAfter(0ms, bytes));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Ticks that come after the stop must not repeat the notice.
    for (int i = 0; i < 3; ++i) recorder->onTick(tickAfter(0ms, bytes));
    EXPECT_EQ(notices, std::vector<std::string>{"记录已停止：记录文件已被删除"});
}

// A writer whose file is a pipe nobody reads: a disk that has stopped answering.
TEST(FileWriter, ABlockedFileNeverHoldsUpTheCallerAndLosesTheOldestLines)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    std::string lastLine;
    {
        // The test never closes the write end itself: the read loop below ends only when the
        // writer's side has closed it. The queue has room for about four of these lines, and
        // closeWait bounds how long the destructor may take.
        sub::FileWriter writer({pipeEnds[1]}, {.queueBytes = 4096,
                                               .flushInterval = std::chrono::milliseconds(1),
                                               .closeWait = std::chrono::milliseconds(50)});
        // Far more than the pipe, the line in hand and the queue hold together.
        for (int i = 0; i < 300; ++i) {
            std::string line = std::to_string(i) + ":" + std::string(1000, 'x') + "\n";
            if (i == 299) lastLine = line;
            writer.post(0, std::move(line));
        }
        // Losing lines is reported as news but is not a failure: the writer goes on, so stopped()
        // stays false.
        EXPECT_TRUE(writer.news().linesDropped);
        EXPECT_FALSE(writer.news().linesDropped); // told once
        EXPECT_FALSE(writer.stopped());
    } // and the end does not wait for the disk either

    // The disk comes back: what was kept arrives whole, in order, the newest last.
    std::string arrived;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) arrived.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    ASSERT_FALSE(arrived.empty());
    EXPECT_TRUE(arrived.ends_with(lastLine));
    std::istringstream lines(arrived);
    int previous = -1;
    for (std::string line; std::getline(lines, line);) {
        // Digits, a colon and 1000 characters: "299:" has its colon at index 3, and 3 + 1001 =
        // 1004 is the length without the newline. A line cut in the middle would fail here.
        EXPECT_EQ(line.size(), line.find(':') + 1001) << line.substr(0, 10);
        const int number = std::stoi(line);
        EXPECT_GT(number, previous);
        previous = number;
    }
}

// A producer that waits for room (a replay) waits on the disk, not on the writer's gathering:
// a queue half full is written at once, however long the writer would gather otherwise.
TEST(FileWriter, AQueueHalfFullIsWrittenAtOnce)
{
    const fs::path file = fs::temp_directory_path() / ("subconsole-halffull-test-" + std::to_string(::getpid()));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    {
        // With an hour between flushes the timer cannot be what writes the lines within this test.
        sub::FileWriter writer({fd}, {.queueBytes = 4096, .flushInterval = std::chrono::hours(1)});
        int posted = 0;
        while (writer.hasRoom()) writer.post(0, std::to_string(posted++) + ":" + std::string(100, 'x') + "\n");
        const auto asked = std::chrono::steady_clock::now();
        while (linesOf(file).size() < static_cast<std::size_t>(posted) &&
               std::chrono::steady_clock::now() - asked < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Checked while the writer is still alive, so that whatever its destructor writes cannot
        // make up for lines still queued.
        EXPECT_EQ(linesOf(file).size(), static_cast<std::size_t>(posted)) << "still gathering";
        EXPECT_TRUE(writer.hasRoom());
    }
    fs::remove(file);
}

TEST(FileWriter, AFailedWriteLeavesOnlyWholeLines)
{
    // A file that may grow to 1050 bytes: the eleventh line of 100 is cut by the limit.
    const fs::path file = fs::temp_directory_path() / ("subconsole-filewriter-test-" + std::to_string(::getpid()));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Passing the size limit raises SIGXFSZ, which by default ends the process. With it ignored,
    // the write returns an error the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    rlimit limited = before;
    // Only the soft limit is lowered, so the process may raise it again afterwards. The limit
    // holds for the whole process, not just this file.
    limited.rlim_cur = 1050;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    std::optional<sub::FileWriter::Failure> failure;
    {
        sub::FileWriter writer({fd}, {.flushInterval = std::chrono::milliseconds(1)});
        for (int i = 0; i < 20; ++i) writer.post(0, std::string(99, 'a' + static_cast<char>(i)) + "\n");
        for (int i = 0; i < 2000 && !writer.stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        failure = writer.news().failure;
        // A line posted after the failure must not reach the file, whose size is checked below.
        writer.post(0, "after the failure\n");
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, sub::FileWriter::Failure::Kind::WriteFailed);
    // Ten lines of 100 bytes fit. The 50 bytes of the eleventh that the limit still allows must
    // not remain in the file.
    EXPECT_EQ(fs::file_size(file), 1000u);
    const auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 10u);
    // Line i is made of the letter 'a' + i, so the tenth, i = 9, is all 'j'.
    EXPECT_EQ(lines.back(), std::string(99, 'j'));
    fs::remove(file);
}

TEST(RawCapture, DamagedLinesAreSkipped)
{
    // In turn: a comment, an empty line, a time without bytes, a time that is no number, a
    // negative time, half a byte, a digit that is not hexadecimal, and a second group after the
    // bytes.
    for (const char* line : {"# comment", "", "12", "x 00", "-5 00", "10 0", "10 0G", "10 00 11"})
        EXPECT_FALSE(sub::parseRawCaptureLine(line)) << line;
    // Hex digits of either case and a Windows line ending are accepted.
    EXPECT_EQ(sub::parseRawCaptureLine("7 0aFf\r\n")->bytes, (Bytes{0x0A, 0xFF}));
}

TEST_F(Recording, ADirectoryThatCannotBeMadeIsRefused)
{
    fs::create_directories(dir);
    std::ofstream(dir / "file") << "x";
    std::string error;
    // Two ways to fail: here a parent of the wanted directory is a plain file, and at the end the
    // wanted path is itself that file. Either way start returns no recorder.
    EXPECT_FALSE(sub::Recorder::start(dir / "file" / "dives", steady.wall, error));
    EXPECT_NE(error.find("file"), std::string::npos) << error;
    EXPECT_FALSE(sub::Recorder::start(dir / "file", steady.wall, error));
}

} // namespace
