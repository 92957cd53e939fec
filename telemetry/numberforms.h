// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/reading.h"

#include <string>

namespace sub {

// The two ways the console writes a number, from a count of hundredths:
// spaced: a sign place (space or "-"), no whole part below 1: 0 -> " 0", 0.4 -> " .4",
//         -0.5 -> "-.5", 60 -> " 60";
// plain:  "-" only when negative, "0" before the point below 1: 0 -> "0", 0.45 -> "0.45",
//         -0.05 -> "-0.05".
std::string spacedNumber(Hundredths value);
std::string plainNumber(Hundredths value);

// A field's text for a value, in its number form (telemetry/fieldtable.h): the current depth
// spaced, the target depth plain, a motor spaced with "%".
std::string fieldText(Field field, Hundredths value);

} // namespace sub
