// SPDX-License-Identifier: GPL-3.0-or-later
// Writes seed inputs for the session fuzzer from the simulator's stream:
//   fuzz_seeds DIR
#include "fuzzinput.h"
#include "linenoise.h"
#include "selftestanswers.h"
#include "vehicle.h"

#include <fstream>
#include <random>
#include <string>

namespace {

using subsim::Bytes;

// The stream as reads of `chunk` bytes, each followed by a tick.
Bytes asReads(const Bytes& stream, std::size_t chunk)
{
    Bytes input;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const std::size_t n = std::min(chunk, stream.size() - at);
        // The fuzzer takes op - 1 bytes, so 43 bytes go under op 44. A chunk must stay at 254 or
        // less for n + 1 to fit in the byte; the last read may be shorter than the rest.
        input.push_back(static_cast<std::uint8_t>(n + 1));
        input.insert(input.end(), stream.begin() + at, stream.begin() + at + n);
    }
    return input;
}

void write(const std::string& dir, const std::string& name, const Bytes& input)
{
    // Binary mode keeps 0x0A bytes from being rewritten on platforms that translate line ends.
    std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), input.size());
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : ".";
    subsim::Vehicle vehicle;
    vehicle.setTargetDepthValue(250);
    Bytes stream;
    for (int tick = 0; tick < 30; ++tick) {
        vehicle.step(0.1);
        const Bytes frame = vehicle.frame();
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    write(dir, "frames-43", asReads(stream, 43));
    write(dir, "frames-96", asReads(stream, 96));
    write(dir, "frames-7", asReads(stream, 7));

    // The same dive on a poor tether, as the simulator's --noise makes one.
    std::mt19937 line(7);
    write(dir, "frames-noisy", asReads(subsim::addNoise(stream, 0.02, line), 43));

    // A self-test: the press, then the stream with the answers among the frames.
    subsim::SelfTestAnswers test({3});
    test.start(0);
    Bytes answered;
    for (int tick = 1; tick <= 15; ++tick) {
        const Bytes frame = vehicle.frame();
        answered.insert(answered.end(), frame.begin(), frame.end());
        const Bytes due = test.due(tick * 0.1);
        answered.insert(answered.end(), due.begin(), due.end());
    }
    Bytes selfTest{fuzzinput::kPress};
    const Bytes reads = asReads(answered, 50);
    selfTest.insert(selfTest.end(), reads.begin(), reads.end());
    for (const std::string entry : {"12.5", "70", ""}) {
        selfTest.push_back(fuzzinput::kEntry);
        selfTest.push_back(static_cast<std::uint8_t>(entry.size()));
        selfTest.insert(selfTest.end(), entry.begin(), entry.end());
    }
    selfTest.push_back(fuzzinput::kPress);
    selfTest.push_back(fuzzinput::kTick);
    write(dir, "selftest", selfTest);

    // One read past the cap: 1016 bytes with no tick between their parts.
    Bytes big{fuzzinput::kMore};
    big.insert(big.end(), stream.begin(), stream.begin() + fuzzinput::kMoreBytes);
    big.push_back(fuzzinput::kMore);
    big.insert(big.end(), stream.begin() + 254, stream.begin() + 508);
    big.push_back(fuzzinput::kMore);
    big.insert(big.end(), stream.begin() + 508, stream.begin() + 762);
    big.push_back(static_cast<std::uint8_t>(254 + 1));
    big.insert(big.end(), stream.begin() + 762, stream.begin() + 1016);
    big.push_back(fuzzinput::kTick);
    write(dir, "past-the-cap", big);
    return 0;
}
