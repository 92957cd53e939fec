#include "telemetry/decoder.h"

#include "serial/hextext.h"
#include "telemetry/numberforms.h"

namespace sub {
namespace {

std::uint8_t byteAt(std::string_view record, std::size_t index)
{
    return hexPair(record[2 * index], record[2 * index + 1]);
}

// All in hundredths: a motor step is 0.4 % from -300 % at raw 0; a depth step is 0.05 m,
// the current depth reading 0 at raw 10 and the target depth at raw 0.
std::int64_t motorHundredths(unsigned u) { return 40 * std::int64_t(u) - 30000; }
std::int64_t currentDepthHundredths(int s) { return 5 * (std::int64_t(s) - 10); }
std::int64_t targetDepthHundredths(int s) { return 5 * std::int64_t(s); }

// The record's 16-bit value, low byte first: unsigned for motors, signed for depths.
unsigned unsignedValue(std::string_view record)
{
    return byteAt(record, 2) | (unsigned(byteAt(record, 3)) << 8);
}

int signedValue(std::string_view record)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(unsignedValue(record)));
}

} // namespace

void decodeRecord(Display& display, std::string_view record)
{
    const int field = recordField(record);
    if (field == kTargetDepthField) {
        display.setField(field, plainNumber(targetDepthHundredths(signedValue(record))).view());
    } else if (field == kCurrentDepthField) {
        display.setField(field, spacedNumber(currentDepthHundredths(signedValue(record))).view());
    } else if (field != 0) {
        NumberText text = spacedNumber(motorHundredths(unsignedValue(record)));
        text.push('%');
        display.setField(field, text.view());
    }
}

} // namespace sub
