// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QApplication;
class QWidget;

namespace sub {

// Before the application object exists: where XDG_RUNTIME_DIR is not set (xvfb-run, CI,
// a plain ssh session) Qt warns at every start and makes do with a shared folder; give it
// a private one instead, removed again at exit.
void prepareRuntimeDirectory();

// Qt aborts a program that finds no display (status 134, from inside the application object);
// without DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM this says so on stderr and returns false,
// so that the console ends with status 1, as it does when its port cannot be opened.
bool displayAvailable();

// What the console sets up once before its first window: the fonts its forms name, Qt's
// Chinese texts for the standard buttons, and its icon.
void setUpApplication(QApplication& app);

// What a form file cannot say, done once its widgets exist: the forms name three fonts at
// 15.75 and 8.25 points, but a form file holds whole points only, so each widget that sets
// one of those fonts gets its exact size; and labels marked autoSize take the size of their
// caption, from the place the form gives them.
void finishForm(QWidget& form);

} // namespace sub
