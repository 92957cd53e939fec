// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/record.h"

#include <cstdint>

namespace subsim {

using sub::Bytes;

inline constexpr int kMotors = sub::kMotorCount;

// Raw values for what the console shows: a motor adjustment of a per cent is
// 750 + a / 0.4; a current depth of d metres is 20 d + 10; a target depth of t metres 20 t.
std::uint16_t motorRaw(double percent);
std::uint16_t currentDepthRaw(double metres);
std::uint16_t targetDepthRaw(double metres);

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

    // One telemetry frame: the marker, the eight motors, the current and target depth.
    Bytes frame() const;

private:
    double depth_ = 0;
    double target_ = 0;
};

} // namespace subsim
