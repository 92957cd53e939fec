// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"
#include "telemetry/record.h"

#include <optional>

namespace sub {

// The field a measurement or target-depth record sets, and its value. A kind-87 record
// carries motor 01 to 08 or the current depth (id 10); a kind-86 record the target depth,
// whatever its id. Every other record sets no field.
std::optional<Reading> decode(const Record& record, Tick tick);

} // namespace sub
