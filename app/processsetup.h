// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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

} // namespace sub
