// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window's side of the core, kept in plain strings: what the fields would show and what
// the status log holds.
#include "serial/hextext.h"
#include "telemetry/numberforms.h"
#include "telemetry/reading.h"
#include "telemetry/record.h"
#include "telemetry/statuslog.h"

#include <string>
#include <vector>

// Two listeners keep what a session reports, and small helpers build the bytes a test feeds to it.
// Each tick report adds one entry to ticks, times and stamps, so an index means the same tick in
// all three, while readings and markers grow at their own pace. The sink never clears its lists,
// so they span the whole run.
struct RecordingSink : sub::TelemetrySink {
    void onTick(const sub::TickReport& report) override
    {
        ticks.push_back(report.tick);
        times.push_back(report.now);
        stamps.push_back(report.stamp);
        // Zero counts as no mark, so the tick is kept beside it: the index here is not the tick's.
        if (report.marker) markers.push_back({report.tick, report.marker});
        for (const sub::Reading& r : report.readings) {
            readings.push_back(r);
            // A field read twice in one tick shows its later text, yet both readings stay listed
            // and both count as writes.
            fields[r.field] = sub::fieldText(r.field, r.value);
            ++fieldWrites;
        }
        suspects.insert(suspects.end(), report.suspects.begin(), report.suspects.end());
        damaged.insert(damaged.end(), report.damaged.begin(), report.damaged.end());
    }
    const std::string& field(sub::Field f) const { return fields[f]; }

    sub::PerField<std::string> fields;
    std::vector<sub::Reading> readings;
    std::vector<sub::SuspectReading> suspects; // the readings not taken
    std::vector<sub::SuspectReading> damaged;
    std::vector<sub::Tick> ticks;
    std::vector<sub::TimePoint> times;
    std::vector<sub::Stamp> stamps;
    std::vector<std::pair<sub::Tick, int>> markers; // the tick, and the mark it carried
    int fieldWrites = 0;
};

struct RecordingLog : sub::LogListener {
    void onLogAppended(std::string_view t, const sub::Stamp& at) override
    {
        text += t;
        entries.push_back({std::string(t), at});
    }
    void onLogReplaced(std::string_view t, const sub::Stamp& at) override
    {
        // Only the running text is overwritten; the entries keep what stood before.
        text = t;
        entries.push_back({std::string(t), at});
    }
    struct Entry {
        std::string text;
        sub::Stamp at;
    };
    std::string text;
    std::vector<Entry> entries;
};

using sub::Bytes;

// The left side is taken by value, so a chain of additions leaves its operands unchanged.
inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes recordBytes(std::uint8_t id, sub::RecordKind kind, std::uint16_t value)
{
    const auto b = sub::Record{id, kind, value}.bytes();
    return {b.begin(), b.end()};
}

inline const Bytes kMarker{sub::kStreamMarker.begin(), sub::kStreamMarker.end()};

inline std::string hexOf(std::span<const std::uint8_t> bytes) { return sub::hexText(bytes); }
