// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/decoding.h"

namespace sub {
namespace {

// A motor step is 0.4 % from -300 % at raw 0, read unsigned; a depth step is 0.05 m, read
// signed, the current depth reading 0 at raw 10 and the target depth at raw 0.
Hundredths motorHundredths(std::uint16_t raw) { return 40 * Hundredths{raw} - 30000; }
Hundredths currentDepthHundredths(std::int16_t raw) { return 5 * (Hundredths{raw} - 10); }
Hundredths targetDepthHundredths(std::int16_t raw) { return 5 * Hundredths{raw}; }

} // namespace

std::optional<Reading> decode(const Record& record, Tick tick)
{
    switch (record.kind) {
    case RecordKind::TargetDepth:
        return Reading{Field::TargetDepth, targetDepthHundredths(record.signedValue()), tick};
    case RecordKind::Measurement:
        if (record.id == kCurrentDepthId)
            return Reading{Field::CurrentDepth, currentDepthHundredths(record.signedValue()), tick};
        if (record.id >= 1 && record.id <= kMotorCount)
            return Reading{motorField(record.id), motorHundredths(record.value), tick};
        return std::nullopt;
    case RecordKind::SelfTestResult:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace sub
