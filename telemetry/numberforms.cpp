// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/numberforms.h"

#include "telemetry/fieldtable.h"

namespace sub {
namespace {

std::uint64_t magnitude(Hundredths v)
{
    // Subtracting in unsigned arithmetic keeps the most negative value valid, as its magnitude
    // does not fit in Hundredths.
    return v < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// ".5", ".45" or nothing for a whole number.
std::string fraction(std::uint64_t cents)
{
    // Needs `cents` below 100, so that each quotient is one digit: 5 gives ".05", 50 gives ".5".
    if (cents == 0) return {};
    std::string out = ".";
    out += static_cast<char>('0' + cents / 10);
    if (cents % 10) out += static_cast<char>('0' + cents % 10);
    return out;
}

} // namespace

std::string spacedNumber(Hundredths value)
{
    const std::uint64_t m = magnitude(value);
    std::string out(1, value < 0 ? '-' : ' ');
    // Zero keeps its digit, or only the sign place would be left.
    if (m >= 100 || m == 0) out += std::to_string(m / 100);
    return out + fraction(m % 100);
}

std::string plainNumber(Hundredths value)
{
    const std::uint64_t m = magnitude(value);
    // The sign comes from `value`, since the whole part of -5 is 0: "-0.05".
    return (value < 0 ? "-" : "") + std::to_string(m / 100) + fraction(m % 100);
}

std::string fieldText(Field field, Hundredths value)
{
    const FieldRow& row = rowOf(field);
    switch (row.form) {
    case NumberForm::Spaced: return spacedNumber(value);
    case NumberForm::Plain: return plainNumber(value);
    case NumberForm::SpacedWithUnit: return spacedNumber(value) + std::string(row.unit);
    }
    // Reached only when `form` matches none of the cases.
    return {};
}

} // namespace sub
