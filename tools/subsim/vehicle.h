// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/reading.h"
#include "telemetry/record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace subsim {

using sub::Bytes;

inline constexpr int kMotors = sub::kMotorCount;

// What the vehicle sends, a line a field in the order sent, as the console's field table says:
// its key, its record's id and kind, how its raw value reads, the raw value of 0 and the step.
std::string wireText();

// A small model of the vehicle: the depth follows the target at a steady rate, and the
// motors push in proportion to the remaining error, settling to 0 % at the target.
class Vehicle {
public:
    static constexpr double kDiveRate = 0.5; // metres a second

    void step(double seconds);
    void setTargetDepthValue(int depthValue) { target_ = depthValue / 20.0; }

    double depth() const { return depth_; }
    double target() const { return target_; }
    double motor(int number) const; // per cent, motors 1 to 8
    // What it sends for `field`, in the field's unit.
    double value(sub::Field field) const;

    // One telemetry frame: the marker, the eight motors, the current and target depth, each
    // on the wire the console's field table gives it.
    Bytes frame() const;
    // What that frame carries, as the console reads it: each field's value at its raw step.
    std::vector<sub::Reading> sent() const;

private:
    double depth_ = 0;
    double target_ = 0;
};

} // namespace subsim
