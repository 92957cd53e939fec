// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/fieldtable.h"
#include "telemetry/reading.h"
#include "telemetry/record.h"

#include <optional>

namespace sub {

// What a raw value stands for, in hundredths of its field's unit, as the wire says.
constexpr Hundredths valueOf(const Wire& wire, std::uint16_t raw)
{
    const std::int32_t read = wire.signedness == Signedness::Signed ? std::int32_t{static_cast<std::int16_t>(raw)}
                                                                    : std::int32_t{raw};
    return Hundredths{wire.scale} * (read - wire.offset);
}

// The field a record sets, and its value, as the field table's wire columns say: a kind-87
// record carries motor 01 to 08 or the current depth (id 10); a kind-86 record the target
// depth, whatever its id. Every other record sets no field.
std::optional<Reading> decode(const Record& record, Tick tick);

// The other end, for the simulator and the tests: the record the vehicle sends for `field`
// with the raw value `raw`...
constexpr Record recordOf(Field field, std::uint16_t raw) { return {rowOf(field).wire.id, rowOf(field).wire.kind, raw}; }
// ...and for `value` of it (in the field's unit), at the nearest raw step.
Record encode(Field field, double value);

} // namespace sub
