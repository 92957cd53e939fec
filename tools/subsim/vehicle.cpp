// SPDX-License-Identifier: GPL-3.0-or-later
#include "vehicle.h"

#include <algorithm>
#include <cmath>

namespace subsim {

using sub::Record;
using sub::RecordKind;

std::uint16_t motorRaw(double percent) { return static_cast<std::uint16_t>(std::lround(750 + percent / 0.4)); }
std::uint16_t currentDepthRaw(double metres) { return static_cast<std::uint16_t>(std::lround(20 * metres) + 10); }
std::uint16_t targetDepthRaw(double metres) { return static_cast<std::uint16_t>(std::lround(20 * metres)); }

void Vehicle::step(double seconds)
{
    const double travel = kDiveRate * seconds;
    const double error = target_ - depth_;
    depth_ = std::abs(error) <= travel ? target_ : depth_ + std::copysign(travel, error);
}

double Vehicle::motor(int number) const
{
    // Motors 1 to 4 drive the dive, 5 to 8 trim against it. Shown on the console's 0.4 %
    // steps, so that a displayed value is exactly what the model holds.
    const double error = target_ - depth_;
    const double push = number <= 4 ? 25 * error : -5 * error;
    const double percent = std::clamp(push, -100.0, 100.0);
    return std::round(percent / 0.4) * 0.4;
}

Bytes Vehicle::frame() const
{
    Bytes out(sub::kStreamMarker.begin(), sub::kStreamMarker.end());
    for (int m = 1; m <= kMotors; ++m) Record{std::uint8_t(m), RecordKind::Measurement, motorRaw(motor(m))}.appendTo(out);
    Record{sub::kCurrentDepthId, RecordKind::Measurement, currentDepthRaw(depth_)}.appendTo(out);
    Record{0x10, RecordKind::TargetDepth, targetDepthRaw(target_)}.appendTo(out);
    return out;
}

} // namespace subsim
