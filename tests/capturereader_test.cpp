// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a raw capture as a stream: what it delivers, the damage it names, and the files
// that are not captures at all.
#include "recording/capturereader.h"
#include "recording/capturesummary.h"

#include "inutc.h"
#include "scratchdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A fixture whose tests each write captures into a scratch directory of their own, so no test sees
// a file left behind by another.
class CaptureFile : public testing::Test {
protected:

    std::string write(const std::string& text)
    {
        const fs::path file = dir / "dive.raw";
        // Binary mode keeps \r\n and NUL bytes exactly as given. The temporary stream closes at
        // the end of this statement, so the text is on file before the path is returned.
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }

    // Every read up to the end or the damage; the error, if any, in `error`.
    static std::vector<sub::CapturedRead> readAll(const std::string& path, std::string& error)
    {
        std::vector<sub::CapturedRead> reads;
        auto reader = sub::CaptureReader::open(path, error);
        // When opening fails, the error is the one open() set and the list is empty.
        if (!reader) return reads;
        while (auto read = reader->next()) reads.push_back(*read);
        // next() ends the loop in the same way at the end of the file and at damage; only error()
        // tells the two apart, and it is empty after a clean end.
        error = reader->error();
        return reads;
    }

    ScratchDir scratch{"subconsole-capture-test"};
    // Must stay below scratch: members are initialised in the order of their declaration, and this
    // one takes its path from scratch.
    const fs::path dir = scratch.path();
};

TEST_F(CaptureFile, DeliversEveryReadInOrderPastCommentsAndLineEnds)
{
    std::string error;
    // One text holds a comment after the heading, a \r\n end, a blank line, two reads at the same
    // time of 100 ms, mixed-case hex digits and a last line without its end. Equal times are
    // accepted; only a step backwards is damage.
    const auto reads = readAll(write("# subconsole raw capture 1\n# a note\n100 B38F80\r\n\n100 0aFf\n250 10"), error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0], (sub::CapturedRead{100, {0xB3, 0x8F, 0x80}}));
    EXPECT_EQ(reads[1], (sub::CapturedRead{100, {0x0A, 0xFF}}));
    EXPECT_EQ(reads[2], (sub::CapturedRead{250, {0x10}})); // a last line without its end
}

TEST_F(CaptureFile, NamesTheFirstDamagedLineAndDeliversNothingFromIt)
{
    struct Case {
        const char* name;
        std::string line;
        const char* says;
    };
    // Each line is put third, after a read at 200, so 150 goes backwards while 300 is in order and
    // fails only for its bytes. Everything after the first space counts as hex: "00 11" has five
    // characters and is refused as odd, while "00 1" has four and is refused for the space itself.
    const Case cases[] = {
        {"negative time", "-5 00", "negative"},
        {"time not a number", "x5 00", "not a number"},
        {"signed time", "+5 00", "not a number"},
        {"absurd time", "999999999999 00", "beyond a week"},
        {"time too large to hold", "99999999999999999999999 00", "beyond a week"},
        {"time going backwards", "150 00", "earlier than the line before"},
        {"odd hex", "300 B38", "odd number"},
        {"bad digit", "300 B3G8", "not a hex digit"},
        {"second field", "300 00 11", "odd number"}, {"space inside", "300 00 1", "not a hex digit"},
        {"no bytes", "300 ", "no bytes"},
        {"no space", "300", "no space"},
        {"too long", "300 " + std::string(sub::kMostCaptureLineLength, '0'), "longer than 8192"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto reads = readAll(write("# subconsole raw capture 1\n200 B38F80\n" + c.line + "\n400 00\n"), error);
        EXPECT_EQ(reads.size(), 1u) << c.name;
        EXPECT_NE(error.find("dive.raw line 3: "), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
}

TEST_F(CaptureFile, RefusesWhatIsNotACaptureOfThisVersion)
{
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    };
    // A wrong start line refuses the whole file, even when a sound read follows it. The binary
    // case has 100000 NULs and no line end, so a heading must be refused without one being found.
    const Case cases[] = {
        {"other version", "# subconsole raw capture 2\n100 00\n", "of format \"2\", not of format \"1\""},
        {"no heading", "100 00\n", "not a raw capture"},
        {"empty", "", "empty"},
        {"binary", std::string(100000, '\0'), "not a raw capture"},
        // A start no clock can mean, which once wrapped to 1816 or silently became now.
        {"a start after 2261", "# subconsole raw capture 1\n# started 2263-01-01T00:00:00.000+00:00\n100 00\n",
         "dive.raw line 2: its start \"2263-01-01T00:00:00.000+00:00\" is no time"},
        {"a start before 1678", "# subconsole raw capture 1\n# started 1600-01-01T00:00:00.000+00:00\n", "line 2: its start"},
        {"a day no calendar has", "# subconsole raw capture 1\n# started 2026-02-30T08:00:00.000+00:00\n", "line 2: its start"},
        {"a start that is no time", "# subconsole raw capture 1\n# started yesterday morning\n100 00\n",
         "line 2: its start \"yesterday morning\" is no time"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(readAll(write(c.text), error).empty()) << c.name;
        // An empty list alone would prove little, since a sound capture with no reads gives one
        // too; the message shows that the file was refused.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
}

// The files that once made a replay grow without end or hang: each is answered at once.
TEST_F(CaptureFile, EndlessSparseAndSilentFilesAreAnsweredPromptly)
{
    const fs::path sparse = dir / "sparse.raw";
    std::ofstream(sparse).close();
    // Extends the empty file to 1 GiB without writing any data. It reads as zeros with no line
    // end, so looking for the end of the first line would go through all of it.
    fs::resize_file(sparse, 1ULL << 30);
    const fs::path fifo = dir / "fifo.raw";
    // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so a
    // reader that blocked would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* says;
    } cases[] = {{"/dev/zero", "not a raw capture"}, {sparse.string(), "not a raw capture"}, {fifo.string(), "empty"},
                 {dir.string(), "directory"}, {(dir / "missing.raw").string(), "No such file"}};
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(readAll(c.path, error).empty()) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
    }
}

// The list of recordings: a capture's start from its line (or else its name) and its length
// from its last whole read, found in the file's tail.
TEST_F(CaptureFile, ASummaryHasTheStartAndTheLengthOfTheRecordedRun)
{
    const InUtc utc;
    // Counts from 2026-12-22 08:00:00 UTC, so 14 * 60 + 28 is 08:14:28 and 3600 + 15 * 60 is
    // 09:15:00.
    const auto at = [](long long seconds) { return std::chrono::system_clock::from_time_t(1797926400 + seconds); };
    std::string longCapture = "# subconsole raw capture 1\n# started 2026-12-22T08:14:28.000+00:00\n";
    // 36000 reads, one every 100 ms for an hour, make some 800 KB, so the last read lies far from
    // the heading.
    for (int ms = 100; ms <= 3600000; ms += 100) longCapture += std::to_string(ms) + " B38F801087" + "2C01\n";
    const struct {
        const char* name;
        const char* file;
        std::string text;
        std::optional<sub::WallTime> started;
        // In the first case "2406" was cut off before its space and bytes, so the length comes
        // from the line before it, 240500. A capture with no reads has length 0, and a "-2" after
        // the time in the name leaves the start as it is.
        long long lengthMs;
    } cases[] = {
        {"its start line, and a last line half written", "dive.raw",
         "# subconsole raw capture 1\n# started 2026-12-22T08:14:28.000+00:00\n100 B38F80\n240500 1087\n2406", at(14 * 60 + 28),
         240500},
        {"no start line: the name's", "dive-20261222-091500.raw", "# subconsole raw capture 1\n100 B38F80\n5000 10\n",
         at(3600 + 15 * 60), 5000},
        {"nothing received", "dive-20261222-091500-2.raw", "# subconsole raw capture 1\n", at(3600 + 15 * 60), 0},
        {"an hour, from its tail", "dive.raw", longCapture, at(14 * 60 + 28), 3600000},
        {"neither start line nor name", "old.raw", "# subconsole raw capture 1\n100 B38F80\n", std::nullopt, 100},
        {"a name past 2261, which no clock holds", "dive-22630101-000000.raw", "# subconsole raw capture 1\n", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.file;
        std::ofstream(file, std::ios::binary) << c.text;
        const auto summary = sub::summarizeCapture(file);
        // The checks below dereference the summary, so the test has to stop here without one.
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->started, c.started);
        EXPECT_EQ(summary->length.count(), c.lengthMs);
        fs::remove(file);
    }
}

TEST_F(CaptureFile, NoSummaryForWhatIsNoCapture)
{
    // All four names end in .raw, so the ending alone must not earn a summary: this file lacks the
    // heading, and the others are a FIFO without a writer, a directory and a name with no file.
    std::ofstream(dir / "notes.raw") << "dive with the new ballast\n";
    ::mkfifo((dir / "fifo.raw").c_str(), 0600);
    fs::create_directory(dir / "folder.raw");
    for (const char* name : {"notes.raw", "fifo.raw", "folder.raw", "missing.raw"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(sub::summarizeCapture(dir / name));
    }
}

} // namespace
