// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary text as a raw capture, through the capture reader, read whole and in pieces.
// The first byte of the input sets the size of the pieces the source hands out.
#include "recording/capturereader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "invariant broken: %s: [%s]\n", what, detail.c_str());
    std::abort();
}

class MemorySource final : public sub::CaptureSource {
public:
    MemorySource(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}
    std::optional<std::size_t> read(std::span<char> into, std::string&) override
    {
        const std::size_t n = std::min({into.size(), piece_, text_.size()});
        std::copy_n(text_.data(), n, into.data());
        text_.remove_prefix(n);
        return n;
    }

private:
    std::string_view text_;
    std::size_t piece_;
};

struct Outcome {
    std::vector<sub::CapturedRead> reads;
    std::string error;
};

Outcome readAll(std::string_view text, std::size_t piece)
{
    sub::CaptureReader reader(std::make_unique<MemorySource>(text, piece), "fuzz.raw");
    Outcome outcome;
    while (auto read = reader.next()) {
        if (read->bytes.empty()) fail("a read without bytes", std::to_string(read->ms));
        if (read->ms < 0 || read->ms > sub::kMostCaptureMs) fail("time out of range", std::to_string(read->ms));
        if (!outcome.reads.empty() && read->ms < outcome.reads.back().ms) fail("time going back", std::to_string(read->ms));
        if (reader.lastMs() != read->ms) fail("last time", std::to_string(reader.lastMs()));
        // What the recorder would write for it reads back as the same read.
        if (sub::parseRawCaptureLine(sub::rawCaptureLine(read->ms, read->bytes)) != *read)
            fail("written and read back", sub::rawCaptureLine(read->ms, read->bytes));
        outcome.reads.push_back(std::move(*read));
    }
    outcome.error = reader.error();
    if (reader.failed() != !outcome.error.empty()) fail("failed without a reason", outcome.error);
    if (!outcome.error.empty() && !outcome.error.starts_with("fuzz.raw")) fail("error without the file", outcome.error);
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::size_t piece = data[0] + 1u;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const Outcome whole = readAll(text, text.size() + 1);
    const Outcome pieces = readAll(text, piece);
    // Where a read ends does not change what the capture says.
    if (whole.reads != pieces.reads || whole.error != pieces.error) fail("pieces differ from the whole", pieces.error);
    std::size_t bytes = 0;
    for (const sub::CapturedRead& r : whole.reads) bytes += r.bytes.size();
    if (2 * bytes > text.size()) fail("more bytes than the text holds", std::to_string(bytes));
    return 0;
}
