// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/capturereader.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace sub {

// A text read a line at a time, never more than a line of it in memory, a line at most
// `longest` bytes: what a capture and a recording's log are read with.
class LineReader {
public:
    enum class Outcome {
        Line,    // line() holds it, without its line end
        End,     // nothing more
        TooLong, // longer than `longest`: line() holds its first `longest` bytes
        Failed,  // reading failed: error() says why
    };

    LineReader(std::unique_ptr<CaptureSource> source, std::size_t longest) : source_(std::move(source)), longest_(longest) {}

    Outcome next();
    // After TooLong: reads on to the end of that line without keeping it, and says how long it
    // was in all; false when reading failed on the way.
    bool skipRestOfLine(std::size_t& length);

    const std::string& line() const { return line_; }
    // The number of the line last read, from 1.
    std::size_t number() const { return number_; }
    const std::string& error() const { return error_; }

private:
    bool fill();

    std::unique_ptr<CaptureSource> source_;
    std::size_t longest_;
    std::array<char, 65536> buffer_{};
    std::size_t pos_ = 0, end_ = 0;
    bool atEnd_ = false;
    std::string line_;
    std::size_t number_ = 0;
    std::string error_;
};

} // namespace sub
