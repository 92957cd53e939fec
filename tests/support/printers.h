// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Given to every test as it compiles (tests/CMakeLists.txt), so that every one prints alike:
// what GoogleTest would show as the bytes of the object, as what it says.
#include "telemetry/reading.h"
#include "telemetry/fieldtable.h"

#include <ostream>

namespace sub {

// A reading in a failure: "当前深度 14.50 @3 (unmeasured)".
inline void PrintTo(const Reading& r, std::ostream* out)
{
    *out << rowOf(r.field).label << ' ' << r.value / 100 << '.' << (r.value < 0 ? -r.value : r.value) % 100 / 10
         << (r.value < 0 ? -r.value : r.value) % 10 << " @" << r.tick << (r.unmeasured ? " (unmeasured)" : "");
}

} // namespace sub

#if __has_include(<QString>)
#include <QString>

// A QString in a failure, as its text in quotes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
#endif
