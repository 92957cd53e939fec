// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QApplication;
class QWidget;

namespace sub {

// First thing at start, before anything opens a file: a standard stream that was closed
// (0, 1 or 2) gets /dev/null, so that no file the console opens takes its number and
// receives what is meant for the stream; and a write to a stream whose reader is gone (a
// broken stderr pipe) becomes an error instead of SIGPIPE's death.
void prepareProcess();

// Before the application object exists: where XDG_RUNTIME_DIR is not set (xvfb-run, CI,
// a plain ssh session) Qt warns at every start and makes do with a shared folder; give it
// a private one instead: one for each user, made once with mode 0700 and reused, so that
// a killed console leaves nothing new behind.
void prepareRuntimeDirectory();

// Qt aborts a program that finds no display (status 134, from inside the application object);
// without DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM this says so on stderr and returns false,
// so that the console ends with status 1, as it does when its port cannot be opened.
bool displayAvailable();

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
