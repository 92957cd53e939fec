// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/reading.h"

#include <algorithm>
#include <optional>

namespace sub {

// The dive's maximum depth so far, from the trusted readings of the current depth, as the dive
// display, the run's summary and the browser page say it. The first reading of a run had
// nothing to be measured against (telemetry/plausibility.h), and a damaged one is only found out
// by the readings after it: it counts once one of them has come, so that a first record
// damaged on the line never stands as the dive's deepest for the rest of it.
class DeepestDepth {
public:
    void add(const Reading& r)
    {
        if (r.field != Field::CurrentDepth || r.unmeasured) return;
        deepest_ = std::max(deepest_.value_or(r.value), r.value);
    }
    std::optional<Hundredths> value() const { return deepest_; }
    void reset() { deepest_.reset(); }

private:
    std::optional<Hundredths> deepest_;
};

} // namespace sub
