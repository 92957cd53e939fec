// SPDX-License-Identifier: GPL-3.0-or-later
#include "vehicle.h"

#include "telemetry/decoding.h"
#include "telemetry/numberforms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace subsim {
namespace {

using sub::Field;

// The order the vehicle's controller sends its records in: the motors, then the depths.
constexpr std::array kSendOrder{Field::Motor1, Field::Motor2, Field::Motor3, Field::Motor4, Field::Motor5,
                                Field::Motor6, Field::Motor7, Field::Motor8, Field::CurrentDepth, Field::TargetDepth};

// Evaluated by the compiler: each field must occur exactly once in kSendOrder, and the size test
// rules out entries beyond those.
constexpr bool sendsEveryFieldOnce()
{
    for (const Field f : sub::allFields())
        if (std::count(kSendOrder.begin(), kSendOrder.end(), f) != 1) return false;
    return kSendOrder.size() == sub::kFieldCount;
}
static_assert(sendsEveryFieldOnce(), "the vehicle sends a record for every field, once a frame");

} // namespace

// Moves the depth by at most kDiveRate * seconds. Within that distance it lands on the target
// itself, so it neither overshoots nor swings around it, and the error that motor() works from
// becomes exactly 0.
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
    // An error of 2 m gives 50 % on motors 1 to 4 and -10 % on the others. The clamp takes hold at
    // 4 m and 20 m. Rounding then picks the nearest step: 0.05 m gives 1.25 %, which becomes 1.2
    // %.
    const double push = number <= 4 ? 25 * error : -5 * error;
    const double percent = std::clamp(push, -100.0, 100.0);
    return std::round(percent / 0.4) * 0.4;
}

double Vehicle::value(Field field) const
{
    switch (field) {
    case Field::CurrentDepth: return depth_;
    case Field::TargetDepth: return target_;
    case Field::Motor1:
    case Field::Motor2:
    case Field::Motor3:
    case Field::Motor4:
    case Field::Motor5:
    case Field::Motor6:
    case Field::Motor7:
    case Field::Motor8: return motor(sub::motorNumber(field));
    case Field::Count: break;
    }
    return 0;
}

// Changes nothing in the model, so repeated calls between two steps give the same bytes.
Bytes Vehicle::frame() const
{
    Bytes out(sub::kStreamMarker.begin(), sub::kStreamMarker.end());
    for (const Field f : kSendOrder) sub::encode(f, value(f)).appendTo(out);
    return out;
}

// Passes each value through the wire encoding and back, so the readings carry the same rounding as
// the records in frame(). The two agree only if the model is not stepped or retargeted between the
// calls.
std::vector<sub::Reading> Vehicle::sent() const
{
    std::vector<sub::Reading> out;
    for (const Field f : kSendOrder) out.push_back(*sub::decode(sub::encode(f, value(f)), 0));
    return out;
}

std::string wireText()
{
    std::string text;
    for (std::size_t i = 0; i < kSendOrder.size(); ++i) {
        const sub::FieldRow& row = sub::rowOf(kSendOrder[i]);
        const sub::Wire& wire = row.wire;
        char line[128];
        // The key is printed by its size, so it needs no terminating null; snprintf cuts a line
        // that would outgrow the buffer.
        std::snprintf(line, sizeof line, "%.*s id %02X%s kind %02X %s, zero %d, step %s%s\n",
                      static_cast<int>(row.key.size()), row.key.data(), wire.id,
                      wire.idRead == sub::IdRead::Ignored ? " (or any)" : "", static_cast<unsigned>(wire.kind),
                      wire.signedness == sub::Signedness::Signed ? "signed" : "unsigned", wire.offset,
                      sub::plainNumber(wire.scale).c_str(), i + 1 < kSendOrder.size() ? ";" : ".");
        text += line;
    }
    return text;
}

} // namespace subsim
