// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/field.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sub {

// How a field writes its number (telemetry/numberforms.h): spaced or plain, and whether its
// unit follows the number in the field.
enum class NumberForm : std::uint8_t { Spaced, Plain, SpacedWithUnit };

// Where the depth plot draws a field, and how its line looks.
enum class PlotPanel : std::uint8_t { Depth, Motors };
enum class LineStyle : std::uint8_t { Solid, Dashed };

// What a field is, everywhere the console shows or keeps it. Every column must be given: a
// row that leaves one out does not compile.
struct FieldRow {
    constexpr FieldRow(Field field, std::string_view control, std::string_view label, std::string_view unit,
                       NumberForm form, std::string_view csvColumn, PlotPanel panel, std::string_view series,
                       std::uint32_t colour, LineStyle line)
        : field(field), control(control), label(label), unit(unit), form(form), csvColumn(csvColumn), panel(panel),
          series(series), colour(colour), line(line)
    {
    }

    Field field;
    std::string_view control;   // the objectName of its field in the main window's form
    std::string_view label;     // its caption without the colon; the field's accessible name
    std::string_view unit;      // UTF-8
    NumberForm form;
    std::string_view csvColumn; // its column in a recording's CSV
    PlotPanel panel;
    std::string_view series;    // its line's name in the plot
    std::uint32_t colour;       // its line's colour, 0xRRGGBB: at least 3:1 on the plot's white
    LineStyle line;
};

// One row a field, in the order of Field.
inline constexpr FieldRow kFieldTable[] = {
    {Field::CurrentDepth, "Text1", "当前深度", "米", NumberForm::Spaced, "current_depth_m", PlotPanel::Depth, "当前深度", 0x1f77b4, LineStyle::Solid},
    {Field::TargetDepth, "Text2", "目标深度", "米", NumberForm::Plain, "target_depth_m", PlotPanel::Depth, "目标深度", 0xe0670b, LineStyle::Dashed},
    {Field::Motor1, "Text3", "电机1调节量", "%", NumberForm::SpacedWithUnit, "motor1_percent", PlotPanel::Motors, "电机1", 0x2ca02c, LineStyle::Solid},
    {Field::Motor2, "Text4", "电机2调节量", "%", NumberForm::SpacedWithUnit, "motor2_percent", PlotPanel::Motors, "电机2", 0xd62728, LineStyle::Solid},
    {Field::Motor3, "Text5", "电机3调节量", "%", NumberForm::SpacedWithUnit, "motor3_percent", PlotPanel::Motors, "电机3", 0x9467bd, LineStyle::Solid},
    {Field::Motor4, "Text6", "电机4调节量", "%", NumberForm::SpacedWithUnit, "motor4_percent", PlotPanel::Motors, "电机4", 0x8c564b, LineStyle::Solid},
    {Field::Motor5, "Text7", "电机5调节量", "%", NumberForm::SpacedWithUnit, "motor5_percent", PlotPanel::Motors, "电机5", 0xcf4fa8, LineStyle::Solid},
    {Field::Motor6, "Text8", "电机6调节量", "%", NumberForm::SpacedWithUnit, "motor6_percent", PlotPanel::Motors, "电机6", 0x7f7f7f, LineStyle::Solid},
    {Field::Motor7, "Text9", "电机7调节量", "%", NumberForm::SpacedWithUnit, "motor7_percent", PlotPanel::Motors, "电机7", 0x8c8c00, LineStyle::Solid},
    {Field::Motor8, "Text10", "电机8调节量", "%", NumberForm::SpacedWithUnit, "motor8_percent", PlotPanel::Motors, "电机8", 0x0f8a99, LineStyle::Solid},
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

constexpr const FieldRow& rowOf(Field f) { return kFieldTable[indexOf(f)]; }

} // namespace sub
