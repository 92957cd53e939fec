// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QApplication;
class QWidget;

namespace sub {

// Around the application object's construction: a display that is named but cannot be
// opened (a stale DISPLAY, an X server gone) ends the program in Qt the same way; say so
// instead, and exit with status 1. Qt's warnings of that moment are held back and passed
// on, to the handler that was in place before, when a display was found.
void expectDisplay();
void displayFound();

// What the console sets up once before its first window: the fonts its forms name, Qt's
// Chinese texts for the standard buttons, and its icon.
void setUpApplication(QApplication& app);

// What a form file cannot say, done once its widgets exist: the forms name three fonts at
// 15.75 and 8.25 points, but a form file holds whole points only, so each widget that sets
// one of those fonts gets its exact size; and labels marked autoSize take the size of their
// caption, from the place the form gives them.
void finishForm(QWidget& form);

} // namespace sub
