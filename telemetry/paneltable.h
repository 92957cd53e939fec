// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/fieldtable.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sub {

inline constexpr std::size_t kPanelCount = static_cast<std::size_t>(PlotPanel::Count);

constexpr std::size_t indexOf(PlotPanel p) { return static_cast<std::size_t>(p); }

// How a panel's value axis runs: over a fixed range in evenly spaced labels, or fitted to the
// values its fields have had over the whole dive (taking in `low` and `high` at least), in
// round steps.
struct AxisRange {
    enum class Kind : std::uint8_t { Fixed, Fitted };
    enum class Direction : std::uint8_t { Up, Down }; // Down: greater values lower, as depths are

    constexpr AxisRange(Kind kind, double low, double high, int labels, Direction direction)
        : kind(kind), low(low), high(high), labels(labels), direction(direction)
    {
    }

    Kind kind;
    double low, high; // in the panel's unit
    int labels;       // a fixed axis's labels, both ends included; a fitted one's at most
    Direction direction;
};

// One chart of the depth plot, over the time of day, with the lines of the fields whose row
// names it, in their order. Every column must be given: a row that leaves one out does not
// compile.
struct PanelRow {
    constexpr PanelRow(PlotPanel panel, std::string_view title, std::string_view axisTitle, std::string_view unit,
                       AxisRange range, int height, double lineWidth)
        : panel(panel), title(title), axisTitle(axisTitle), unit(unit), range(range), height(height),
          lineWidth(lineWidth)
    {
    }

    PlotPanel panel;
    std::string_view title;     // the chart's title, which its screen-reader name begins with
    std::string_view axisTitle; // its value axis's title
    std::string_view unit;      // every field drawn in it has this unit
    AxisRange range;
    int height;                 // its share of the plot's height, against the others'
    double lineWidth;           // its lines', in pixels
};

// One row a panel, in the order of PlotPanel, which is the order they stand in, top down.
inline constexpr PanelRow kPanelTable[] = {
    {PlotPanel::Depth, "深度", "深度（米）", "米", {AxisRange::Kind::Fitted, 0, 5, 7, AxisRange::Direction::Down}, 3, 2.5},
    {PlotPanel::Motors, "电机调节量", "%", "%", {AxisRange::Kind::Fixed, -100, 100, 5, AxisRange::Direction::Up}, 2, 1.5},
};

static_assert(std::size(kPanelTable) == kPanelCount, "one row for each PlotPanel, no more");

constexpr bool panelsInOrder()
{
    for (std::size_t i = 0; i < kPanelCount; ++i)
        if (indexOf(kPanelTable[i].panel) != i) return false;
    return true;
}
static_assert(panelsInOrder(), "the rows follow the order of PlotPanel");

constexpr const PanelRow& rowOf(PlotPanel p) { return kPanelTable[indexOf(p)]; }

// A field drawn in a panel of another unit would be read against the wrong axis without a
// word: a field in a unit of its own needs a panel of its own.
constexpr bool unitsMatchTheirPanels()
{
    for (const FieldRow& field : kFieldTable)
        if (field.panel >= PlotPanel::Count || field.unit != rowOf(field.panel).unit) return false;
    return true;
}
static_assert(unitsMatchTheirPanels(), "each field is drawn in a panel of its own unit");

} // namespace sub
