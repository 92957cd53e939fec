#include "telemetry/numberforms.h"

namespace sub {
namespace {

void appendWhole(NumberText& out, std::uint64_t whole)
{
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole);
    while (n) out.push(digits[--n]);
}

void appendFraction(NumberText& out, unsigned cents)
{
    if (cents == 0) return;
    out.push('.');
    out.push(static_cast<char>('0' + cents / 10));
    if (cents % 10) out.push(static_cast<char>('0' + cents % 10));
}

std::uint64_t magnitude(std::int64_t v)
{
    return v < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

} // namespace

NumberText spacedNumber(std::int64_t hundredths)
{
    NumberText out;
    out.push(hundredths < 0 ? '-' : ' ');
    const std::uint64_t m = magnitude(hundredths);
    if (m >= 100 || m == 0) appendWhole(out, m / 100);
    appendFraction(out, static_cast<unsigned>(m % 100));
    return out;
}

NumberText plainNumber(std::int64_t hundredths)
{
    NumberText out;
    if (hundredths < 0) out.push('-');
    const std::uint64_t m = magnitude(hundredths);
    appendWhole(out, m / 100);
    appendFraction(out, static_cast<unsigned>(m % 100));
    return out;
}

} // namespace sub
