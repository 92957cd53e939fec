// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sub {

// The display fields. What each one is (its record on the line, its control, label, unit, number
// form, key and plot series) is its row in telemetry/fieldtable.h, in this order.
enum class Field : std::uint8_t {
    CurrentDepth,
    TargetDepth,
    Motor1,
    Motor2,
    Motor3,
    Motor4,
    Motor5,
    Motor6,
    Motor7,
    Motor8,
    Count // not a field: how many there are
};

inline constexpr std::size_t kFieldCount = static_cast<std::size_t>(Field::Count);
inline constexpr int kMotorCount = static_cast<int>(Field::Motor8) - static_cast<int>(Field::Motor1) + 1;

constexpr std::size_t indexOf(Field f) { return static_cast<std::size_t>(f); }

// One value for each field, indexed by the field.
template <typename T>
struct PerField {
    std::array<T, kFieldCount> values{};

    T& operator[](Field f) { return values[indexOf(f)]; }
    const T& operator[](Field f) const { return values[indexOf(f)]; }
    friend bool operator==(const PerField&, const PerField&) = default;
};

// Motor 1 to 8.
constexpr Field motorField(int motor) { return static_cast<Field>(indexOf(Field::Motor1) + motor - 1); }
constexpr bool isMotor(Field f) { return f >= Field::Motor1 && f <= Field::Motor8; }
constexpr int motorNumber(Field f) { return static_cast<int>(indexOf(f) - indexOf(Field::Motor1)) + 1; }

constexpr std::array<Field, kFieldCount> allFields()
{
    std::array<Field, kFieldCount> fields{};
    for (std::size_t i = 0; i < kFieldCount; ++i) fields[i] = static_cast<Field>(i);
    return fields;
}

} // namespace sub
