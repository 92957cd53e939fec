// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/record.h"

#include <optional>
#include <set>

namespace subsim {

using sub::Bytes;

// Self-test answers: half a second after the command, one kind-85 record every 100 ms for
// motors 1 to 8 in order, leaving out those that are to fail.
class SelfTestAnswers {
public:
    explicit SelfTestAnswers(std::set<int> failing = {}) : failing_(std::move(failing)) {}
    void start(double now);
    // The records due by `now`.
    Bytes due(double now);

private:
    std::set<int> failing_;
    std::optional<double> started_;
    int next_ = 1;
};

} // namespace subsim
