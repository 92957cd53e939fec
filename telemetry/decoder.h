#pragma once

#include "telemetry/display.h"

#include <string_view>

namespace sub {

// Telemetry records are four bytes: id, kind, value low byte, value high byte. In the
// stream buffer that is eight hex characters.
inline constexpr std::size_t kRecordChars = 8;

// Decodes a whole record of kind 87 (motor adjustment or current depth, by id) or kind 86
// (target depth, any id) into the text of its display field. Other records, and kind-87
// ids other than 01 to 08 and 10, change nothing.
void decodeRecord(Display& display, std::string_view record);

// The record's 16-bit value, low byte first: as read for motors and as read for depths.
unsigned unsignedValue(std::string_view record);
int signedValue(std::string_view record);

} // namespace sub
