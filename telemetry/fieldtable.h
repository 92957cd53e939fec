// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"
#include "telemetry/reading.h"
#include "telemetry/record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sub {

// How a field writes its number (telemetry/numberforms.h): spaced or plain, and whether its
// unit follows the number in the field.
enum class NumberForm : std::uint8_t { Spaced, Plain, SpacedWithUnit };

// Where the depth plot draws a field (its panel's row: telemetry/paneltable.h), and how its
// line looks.
enum class PlotPanel : std::uint8_t {
    Depth,
    Motors,
    Count // not a panel: how many there are
};
enum class LineStyle : std::uint8_t { Solid, Dashed };

// How a record's 16-bit value is read: as it stands, or as two's complement.
enum class Signedness : std::uint8_t { Unsigned, Signed };
// Whether the console reads a record's id to tell which field it carries, or takes every record
// of its kind for the field.
enum class IdRead : std::uint8_t { Matched, Ignored };

// Where a field comes from on the line and what its raw value stands for: a record of `kind`
// from `id` (the id the vehicle sends it under, also where the console ignores it), whose value,
// read as `signedness` says, is scale × (raw − offset) hundredths of the field's unit. The
// decoder, the simulator and the simulator's help all read it from here.
struct Wire {
    constexpr Wire(RecordKind kind, std::uint8_t id, IdRead idRead, Signedness signedness, std::int32_t scale,
                   std::int32_t offset)
        : kind(kind), id(id), idRead(idRead), signedness(signedness), scale(scale), offset(offset)
    {
    }

    RecordKind kind;
    std::uint8_t id;
    IdRead idRead;
    Signedness signedness;
    std::int32_t scale;  // hundredths of the unit a raw step
    std::int32_t offset; // the raw value that reads 0
};

// What the vehicle can report for a field, in hundredths of its unit, and how fast its value can
// move. The line carries no checksum, so a damaged record decodes to whatever its bytes now say:
// a reading outside [lowest, highest] is suspect, and so is one further from the field's last
// trusted value than ratePerSecond × the time between, plus tolerance (telemetry/plausibility.h).
// A rate of 0 is a value that changes only in steps; none, a value checked for its range alone.
struct Envelope {
    constexpr Envelope(Hundredths lowest, Hundredths highest, std::optional<Hundredths> ratePerSecond,
                       Hundredths tolerance)
        : lowest(lowest), highest(highest), ratePerSecond(ratePerSecond), tolerance(tolerance)
    {
    }

    Hundredths lowest, highest;
    std::optional<Hundredths> ratePerSecond;
    Hundredths tolerance;
};

// The vehicle's limits, the depth's as the command line leaves them by default (--max-depth,
// --max-vertical-speed): the target the console can set, 0 to 60 m; a margin below the surface
// and beyond that depth; a wide margin over the vertical speed of a model submarine (the
// simulator's is 0.5 m/s); three steps of the depth's 0.05 m for what the rate does not cover
// (the steps themselves, and readings a tick apart that left the vehicle a frame apart). Its
// motors' adjustments lie within ±100 %: the vehicle clamps them there, although the
// formula (0.4 % a raw step from raw 750) reaches from −300 % to 25914 %.
inline constexpr Hundredths kShallowestDepth = -100;
inline constexpr Hundredths kDeepestDepth = 7000;
inline constexpr Hundredths kFastestVerticalSpeed = 200; // hundredths of a metre a second
inline constexpr Envelope kDepthEnvelope{kShallowestDepth, kDeepestDepth, kFastestVerticalSpeed, 15};
// The target holds still between the operator's commands: any change waits for the next
// record to say it again.
inline constexpr Envelope kTargetEnvelope{0, 6000, 0, 0};
inline constexpr Envelope kMotorEnvelope{-10000, 10000, std::nullopt, 0};

// What a field is, on the line and everywhere the console shows or keeps it. Every column must
// be given: a row that leaves one out does not compile. A group of columns that belong together
// (the wire) is a struct of its own, given in braces.
struct FieldRow {
    constexpr FieldRow(Field field, Wire wire, Envelope envelope, std::string_view control, std::string_view label, std::string_view unit,
                       NumberForm form, std::string_view key, PlotPanel panel, std::string_view series,
                       std::uint32_t colour, LineStyle line)
        : field(field), wire(wire), envelope(envelope), control(control), label(label), unit(unit), form(form), key(key), panel(panel),
          series(series), colour(colour), line(line)
    {
    }

    Field field;
    Wire wire;
    Envelope envelope;
    std::string_view control; // the objectName of its field in the main window's form
    std::string_view label;   // its caption without the colon; the field's accessible name
    std::string_view unit;    // UTF-8
    NumberForm form;
    std::string_view key;     // its name to others: its column in a recording's CSV, its member in the
                              // JSON and its topic on the broker
    PlotPanel panel;
    std::string_view series;  // its line's name in the plot
    std::uint32_t colour;     // its line's colour, 0xRRGGBB: at least 3:1 on the plot's white
    LineStyle line;
};

// A motor's row: the eight are read, kept and drawn alike, but for their id, their names and
// their lines' colours.
constexpr FieldRow motorRow(Field field, std::uint8_t id, std::string_view control, std::string_view label,
                            std::string_view key, std::string_view series, std::uint32_t colour)
{
    return {field, {RecordKind::Measurement, id, IdRead::Matched, Signedness::Unsigned, 40, 750}, kMotorEnvelope,
            control, label, "%", NumberForm::SpacedWithUnit, key, PlotPanel::Motors, series, colour, LineStyle::Solid};
}

// One row a field, in the order of Field.
inline constexpr FieldRow kFieldTable[] = {
    // field, {kind, id, id read, signedness, scale, offset}, envelope, control, label, unit, number form, key, plot panel,
    // series, colour, line; a motor's: field, id, control, label, key, series, colour
    {Field::CurrentDepth, {RecordKind::Measurement, 0x10, IdRead::Matched, Signedness::Signed, 5, 10}, kDepthEnvelope,
     "Text1", "当前深度", "米", NumberForm::Spaced, "current_depth_m", PlotPanel::Depth, "当前深度", 0x1f77b4, LineStyle::Solid},
    {Field::TargetDepth, {RecordKind::TargetDepth, 0x10, IdRead::Ignored, Signedness::Signed, 5, 0}, kTargetEnvelope,
     "Text2", "目标深度", "米", NumberForm::Plain, "target_depth_m", PlotPanel::Depth, "目标深度", 0xe0670b, LineStyle::Dashed},
    motorRow(Field::Motor1, 0x01, "Text3", "电机1调节量", "motor1_percent", "电机1", 0x2ca02c),
    motorRow(Field::Motor2, 0x02, "Text4", "电机2调节量", "motor2_percent", "电机2", 0xd62728),
    motorRow(Field::Motor3, 0x03, "Text5", "电机3调节量", "motor3_percent", "电机3", 0x9467bd),
    motorRow(Field::Motor4, 0x04, "Text6", "电机4调节量", "motor4_percent", "电机4", 0x8c564b),
    motorRow(Field::Motor5, 0x05, "Text7", "电机5调节量", "motor5_percent", "电机5", 0xcf4fa8),
    motorRow(Field::Motor6, 0x06, "Text8", "电机6调节量", "motor6_percent", "电机6", 0x7f7f7f),
    motorRow(Field::Motor7, 0x07, "Text9", "电机7调节量", "motor7_percent", "电机7", 0x8c8c00),
    motorRow(Field::Motor8, 0x08, "Text10", "电机8调节量", "motor8_percent", "电机8", 0x0f8a99),
};

static_assert(std::size(kFieldTable) == kFieldCount, "one row for each Field, no more");

constexpr bool rowsInFieldOrder()
{
    for (std::size_t i = 0; i < kFieldCount; ++i)
        if (indexOf(kFieldTable[i].field) != i) return false;
    return true;
}
static_assert(rowsInFieldOrder(), "the rows follow the order of Field");

constexpr bool coloursOfTheirOwn()
{
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (kFieldTable[i].colour > 0xffffff) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (kFieldTable[i].colour == kFieldTable[j].colour) return false;
    }
    return true;
}
static_assert(coloursOfTheirOwn(), "each field's line has a colour (0xRRGGBB) of its own");

constexpr bool envelopesThatHoldSomething()
{
    for (const FieldRow& row : kFieldTable) {
        const Envelope& e = row.envelope;
        if (e.lowest > e.highest || e.tolerance < 0 || (e.ratePerSecond && *e.ratePerSecond < 0)) return false;
    }
    return true;
}
static_assert(envelopesThatHoldSomething(), "each field's range is not empty, its rate and tolerance not negative");

constexpr bool sameRecord(const Wire& a, const Wire& b)
{
    return a.kind == b.kind && (a.id == b.id || a.idRead == IdRead::Ignored || b.idRead == IdRead::Ignored);
}

// One field for each record that carries one, so that a record is never two fields at once;
// the self-test's records carry none.
constexpr bool recordsOfTheirOwn()
{
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const Wire& wire = kFieldTable[i].wire;
        if (wire.kind == RecordKind::SelfTestResult || wire.scale == 0) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (sameRecord(wire, kFieldTable[j].wire)) return false;
    }
    return true;
}
static_assert(recordsOfTheirOwn(), "each field on a record of its own (kind and id), not the self-test's, scale not 0");

constexpr const FieldRow& rowOf(Field f) { return kFieldTable[indexOf(f)]; }

// The field a record of `kind` from `id` carries, if any.
constexpr std::optional<Field> fieldOf(RecordKind kind, std::uint8_t id)
{
    for (const FieldRow& row : kFieldTable)
        if (row.wire.kind == kind && (row.wire.idRead == IdRead::Ignored || row.wire.id == id)) return row.field;
    return std::nullopt;
}

} // namespace sub
