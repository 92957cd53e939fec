// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/decoding.h"

#include <cmath>

namespace sub {

std::optional<Reading> decode(const Record& record, Tick tick)
{
    const std::optional<Field> field = fieldOf(record.kind, record.id);
    if (!field) return std::nullopt;
    return Reading{*field, valueOf(rowOf(*field).wire, record.value), tick};
}

Record encode(Field field, double value)
{
    const Wire& wire = rowOf(field).wire;
    // A signed raw value goes out as its two's complement, as the vehicle writes it.
    const long raw = std::lround(value * (100.0 / wire.scale)) + wire.offset;
    return recordOf(field, static_cast<std::uint16_t>(raw));
}

} // namespace sub
