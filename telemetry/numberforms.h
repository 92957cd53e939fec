#pragma once

#include <cstdint>
#include <string_view>

namespace sub {

// A short number text held by value, so that writing one allocates nothing.
class NumberText {
public:
    std::string_view view() const { return {buf_, len_}; }
    void push(char c) { buf_[len_++] = c; }

private:
    char buf_[24] = {};
    std::uint8_t len_ = 0;
};

// The two ways the console writes a number, from a count of hundredths (every value shown
// is an exact multiple of 0.01, so nothing is ever rounded):
// spaced: a sign place (space or "-"), no whole part below 1: 0 -> " 0", 0.4 -> " .4",
//         -0.5 -> "-.5", 60 -> " 60";
// plain:  "-" only when negative, "0" before the point below 1: 0 -> "0", 0.45 -> "0.45",
//         -0.05 -> "-0.05".
NumberText spacedNumber(std::int64_t hundredths);
NumberText plainNumber(std::int64_t hundredths);

} // namespace sub
