// Arbitrary reads, ticks and self-test presses through the receive poll, the decoder and
// the self-test, with the invariants checked after every step.
#include "fuzzinput.h"

#include "serial/commandlink.h"
#include "telemetry/receivepoll.h"
#include "telemetry/selftest.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Plays the fuzz input as a string of op bytes against one ReceivePoll. Bytes gather in pending
// until a tick hands them to the poll; check then examines the poll's buffer and the texts that
// reached PlainDisplay. A broken invariant ends in fail, whose abort the fuzzer takes as a crash,
// keeping the input. Display, poll and link are made anew for each input, so a failure depends on
// that input alone.
[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "invariant broken: %s: [%s]\n", what, detail.c_str());
    std::abort();
}

// Keeps the latest texts for check to read. Fields are numbered from 1, so slot 0 is spare, and
// the range test in setField must come before the array is indexed.
struct PlainDisplay : sub::Display {
    void setField(int field, std::string_view text) override
    {
        if (field < 1 || field > 10) fail("field number", std::to_string(field));
        fields[field] = std::string(text);
    }
    std::string log() const override { return logText; }
    void setLog(std::string_view text) override { logText = std::string(text); }

    std::array<std::string, 11> fields{};
    std::string logText;
};

// Swallows the self-test commands. Received bytes do not come from read(): the harness passes them
// straight to the poll.
struct NullPort : sub::SerialPort {
    void setCommPort(int) override {}
    std::optional<sub::PortError> open() override { return std::nullopt; }
    std::vector<std::uint8_t> read() override { return {}; }
    void write(std::span<const std::uint8_t>) override {}
};

bool digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// An exact decimal with at most two decimals and no trailing zero after the point.
bool fraction(std::string_view f) { return f.size() >= 1 && f.size() <= 2 && digits(f) && f.back() != '0'; }

// A sign column, a space or a minus, then a number without a leading zero: " 12.5", " .5" and " 0"
// pass, " 0.5" and " 12.50" do not.
bool spacedForm(std::string_view s)
{
    if (s.size() < 2 || (s[0] != ' ' && s[0] != '-')) return false;
    s.remove_prefix(1);
    if (s == "0") return true;
    const auto point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    if (!whole.empty() && (!digits(whole) || whole[0] == '0')) return false;
    if (point == std::string_view::npos) return !whole.empty();
    return fraction(s.substr(point + 1));
}

// Here the sign is optional and the zero before the point is required: "0.5" passes, ".5" and
// "00.5" do not.
bool plainForm(std::string_view s)
{
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    const auto point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    if (!digits(whole) || (whole.size() > 1 && whole[0] == '0')) return false;
    return point == std::string_view::npos || fraction(s.substr(point + 1));
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void check(const sub::ReceivePoll& poll, const PlainDisplay& display)
{
    const std::string& buffer = poll.recvhex();
    // The buffer is hex text, two digits a byte, so an odd length would mean half a byte.
    if (buffer.size() % 2 || buffer.size() >= sub::ReceivePoll::kCap) fail("buffer length", std::to_string(buffer.size()));
    if (buffer.find_first_not_of("0123456789ABCDEF") != std::string::npos) fail("buffer digits", buffer);
    if (!poll.synced() && !buffer.empty()) fail("buffer before synchronisation", buffer);

    // Fields start out empty, so an empty text passes here and below.
    const std::string& depth = display.fields[1];
    if (!depth.empty() && !spacedForm(depth)) fail("current depth", depth);
    const std::string& target = display.fields[2];
    if (!target.empty() && !plainForm(target)) fail("target depth", target);
    for (int f = 3; f <= 10; ++f) {
        const std::string& motor = display.fields[f];
        if (motor.empty()) continue;
        if (motor.back() != '%' || !spacedForm(std::string_view(motor).substr(0, motor.size() - 1))) fail("motor", motor);
    }

    // The line for the whole system may stand in the log once, and only when each of the eight
    // motors has exactly one passed line there.
    bool all = true;
    for (int m = 1; m <= 8; ++m) {
        const std::size_t n = occurrences(display.logText, "电机" + std::to_string(m) + "自检成功！");
        if (n > 1) fail("motor result twice", display.logText);
        all = all && n == 1;
    }
    const std::size_t passed = occurrences(display.logText, std::string(sub::kSystemPassed));
    if (passed > 1 || (passed == 1 && !all)) fail("system passed", display.logText);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PlainDisplay display;
    sub::ReceivePoll poll{display};
    NullPort port;
    // The pause does nothing, so a press costs the fuzzer no waiting time.
    sub::CommandLink link{port, [](std::chrono::milliseconds) {}};
    std::vector<std::uint8_t> pending;

    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t op = data[at++];
        if (op == fuzzinput::kPress) {
            sub::startSelfTest(display, poll, link);
            // A press must leave only the heading, or results of an earlier test would make check
            // count a motor twice. Bytes in pending stay for the next tick.
            if (display.logText != sub::kSelfTestHeading) fail("fresh log", display.logText);
            continue;
        }
        // The named codes are tested first; other ops are a length plus one, so 44 means a read of
        // 43 bytes and then a tick.
        const std::size_t n = op == fuzzinput::kMore ? fuzzinput::kMoreBytes : op == fuzzinput::kTick ? 0 : op - 1u;
        // A read that claims more than the input holds gets what is left.
        const std::size_t take = std::min(n, size - at);
        pending.insert(pending.end(), data + at, data + at + take);
        at += take;
        // No tick yet: the next read joins these bytes, which is how one tick can bring more than
        // an op byte could ask for.
        if (op == fuzzinput::kMore) continue;
        poll.tick(pending);
        pending.clear();
        check(poll, display);
    }
    return 0;
}
