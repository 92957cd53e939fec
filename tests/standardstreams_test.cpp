// SPDX-License-Identifier: GPL-3.0-or-later
// The writer of stdout and stderr on real pipes: what a reader that stops reading costs (the
// oldest lines, counted and said once it reads again), a reader that has gone, and the end.
#include "stdio/oneline.h"
#include "stdio/standardstreams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using Stream = sub::StandardStreams::Stream;

// Owns both ends of one pipe. Each test declares its pipes before the StandardStreams that writes
// to them, so the descriptors are closed only after that writer has been destroyed.
struct Pipe {
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        reader = fds[0];
        writer = fds[1];
    }
    ~Pipe()
    {
        if (reader >= 0) ::close(reader);
        ::close(writer);
    }
    // Fills it, so that the next write waits.
    void fill()
    {
        ::fcntl(writer, F_SETFL, O_NONBLOCK);
        const std::string block(4096, '#');
        while (::write(writer, block.data(), block.size()) > 0) {}
        // On Linux a 4096-byte block goes in whole or not at all, so up to 4095 bytes may still be
        // free here; the single bytes take them.
        while (::write(writer, block.data(), 1) > 0) {}
        ::fcntl(writer, F_SETFL, 0);
    }
    // What arrives until `until` has come, or nothing has for two seconds.
    std::string read(const std::string& until)
    {
        std::string got;
        char buf[4096];
        pollfd p{reader, POLLIN, 0};
        // Two seconds of silence, the end of the pipe or an error ends the loop as well. Bytes
        // that arrive in the same read behind `until` are returned too.
        while (got.find(until) == std::string::npos && ::poll(&p, 1, 2000) > 0) {
            const ssize_t n = ::read(reader, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    int reader = -1, writer = -1;
};

std::string numbered(int i) { return "entry " + std::to_string(i) + "\n"; }

TEST(StandardStreams, AReaderThatStopsCostsTheOldestLinesCountedAndSaidWhenItReadsAgain)
{
    Pipe out, err;
    out.fill();
    sub::StandardStreams::Limits limits;
    // A line is 8 to 10 bytes, so the queue holds some hundred of them. With about as many in a
    // batch already taken, roughly 800 of the 1000 are lost, well above the 700 asked for.
    limits.queueBytes = 1000;
    sub::StandardStreams streams(out.writer, err.writer, limits);
    for (int i = 0; i < 1000; ++i) streams.post(Stream::Out, numbered(i));
    const std::uint64_t lost = streams.dropped(Stream::Out);
    // What the queue holds, and at most one batch the writer took before the pipe held it.
    EXPECT_GE(lost, 700u);
    EXPECT_EQ(streams.dropped(Stream::Err), 0u);

    const std::string written = out.read(numbered(999));
    EXPECT_NE(written.find(numbered(999)), std::string::npos) << "the newest line is kept";
    std::uint64_t arrived = 0;
    for (auto at = written.find("entry "); at != std::string::npos; at = written.find("entry ", at + 1)) ++arrived;
    EXPECT_EQ(arrived + lost, 1000u) << "every line is written or counted";
    const std::string said = err.read("\n");
    EXPECT_EQ(said, "subconsole: " + std::to_string(lost) + " lines to stdout were lost: their reader did not keep up\n");
}

TEST(StandardStreams, LinesOfBothStreamsKeepTheirOrder)
{
    Pipe out, err;
    sub::StandardStreams streams(out.writer, err.writer);
    std::string wantOut, wantErr;
    for (int i = 0; i < 200; ++i) {
        // Multiples of 3 go to stderr, so its last line is 198 and stdout's is 199, the ones
        // waited for below.
        streams.post(i % 3 ? Stream::Out : Stream::Err, numbered(i));
        (i % 3 ? wantOut : wantErr) += numbered(i);
    }
    EXPECT_EQ(out.read(numbered(199)), wantOut);
    EXPECT_EQ(err.read(numbered(198)), wantErr);
}

TEST(StandardStreams, AStreamWhoseReaderHasGoneLeavesTheOtherWritten)
{
    Pipe out, err;
    ::close(out.reader);
    // Keeps ~Pipe from closing this number again, when it may already belong to another
    // descriptor.
    out.reader = -1;
    sub::StandardStreams streams(out.writer, err.writer);
    // Writing to a pipe nobody reads raises SIGPIPE, whose default action would end the test
    // process before stderr got its lines.
    streams.post(Stream::Out, "to nobody\n");
    streams.post(Stream::Err, "to the terminal\n");
    streams.post(Stream::Out, "to nobody again\n");
    streams.post(Stream::Err, "still to the terminal\n");
    EXPECT_EQ(err.read("still"), "to the terminal\nstill to the terminal\n");
}

TEST(StandardStreams, TheEndWaitsForAHeldReaderOnlyAsLongAsItIsAllowed)
{
    Pipe out, err;
    out.fill();
    sub::StandardStreams::Limits limits;
    limits.closeWait = std::chrono::milliseconds(50);
    const auto began = std::chrono::steady_clock::now();
    {
        sub::StandardStreams streams(out.writer, err.writer, limits);
        // The full pipe is never read, so this line cannot go out and the destructor, run at the
        // end of the block, has to give up on it.
        streams.post(Stream::Out, "held\n");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
}

} // namespace

namespace {

// U+009B (bytes C2 9B) is a control character and is escaped; U+00A0 lies just past that range and
// stays. A backslash already in the text is not doubled. The "31m" is a separate literal because
// \x would swallow its digits.
TEST(OneLine, ControlCharactersAreWrittenAsEscapesAndNothingElseIs)
{
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"dive\n2.raw", "dive\\n2.raw"},
        {"a\tb\rc", "a\\tb\\rc"},
        {"\x1b[2Jgone", "\\x1b[2Jgone"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "31m", "c1 \\u009b31m"},
        {"潜水 dive-2.raw \\n", "潜水 dive-2.raw \\n"},
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
    };
    for (const auto& c : cases) EXPECT_EQ(sub::oneLine(c.text), c.line) << c.text;
}

} // namespace
