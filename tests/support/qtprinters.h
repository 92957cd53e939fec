// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Given to every test as it compiles (tests/CMakeLists.txt), so that every one prints alike.
#if __has_include(<QString>)
#include <QString>

#include <ostream>

// A QString in a failure, as its text in quotes (GoogleTest would show the bytes of the object).
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
#endif
