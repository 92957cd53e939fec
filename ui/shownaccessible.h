// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QWidget;

namespace sub {

// A widget that draws a text of its own (a large figure, the banner, the recent log) and so has
// none that Qt's accessibility could find: a screen reader, and a test, read what it shows
// through this. Its accessible name stays what it is called; the text shown is its value and
// its text, and a change of it is announced.
class ShowsText {
public:
    virtual ~ShowsText() = default;
    virtual QString shownText() const = 0;

protected:
    // Once for every class that shows a text; before its first widget is made.
    static void installAccessibility();
    // After the text shown has changed from `before`.
    static void announce(QWidget* widget, const QString& before, const QString& now);
};

} // namespace sub
