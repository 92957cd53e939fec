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

// The display field a whole record of kind 87 or 86 rewrites; 0 for none. Inline: the scan
// asks it at every record of every tick.
inline int recordField(std::string_view record)
{
    // Kind at characters 2 and 3, id at 0 and 1.
    if (record[2] != '8') return 0;
    if (record[3] == '6') return kTargetDepthField;
    if (record[3] != '7') return 0;
    if (record[0] == '1' && record[1] == '0') return kCurrentDepthField;
    if (record[0] == '0' && record[1] >= '1' && record[1] <= '8') return kFirstMotorField + (record[1] - '1');
    return 0;
}

} // namespace sub
