/*
 * Stands in for a display in tests by keeping field texts and the log in memory, where a test can
 * read them back and count the field writes, and turns byte lists into hex text for comparison.
 */
#pragma once

#include "serial/hextext.h"
#include "telemetry/display.h"

#include <array>
#include <string>
#include <vector>

// The window's side of the receive poll, kept in plain strings.
struct RecordingDisplay : sub::Display {
    void setField(int field, std::string_view text) override
    {
        // `at` throws for an index above 10 instead of writing past the array.
        fields.at(field) = std::string(text);
        ++fieldWrites;
    }
    std::string log() const override { return logText; }
    void setLog(std::string_view text) override { logText = std::string(text); }

    std::array<std::string, 11> fields{}; // index 1 to 10
    int fieldWrites = 0;
    std::string logText;
};

using Bytes = std::vector<std::uint8_t>;

inline std::string hexOf(const Bytes& bytes)
{
    std::string text;
    sub::appendHex(text, bytes);
    return text;
}
