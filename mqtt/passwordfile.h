// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sub {

// The broker password kept in a file or sent down a pipe: its first line. Refused, as ssh refuses a key, when
// the file belongs to another user or the group or others have any access to it; nullopt
// then, with the reason in `error`.
std::optional<std::string> readPasswordFile(const std::filesystem::path& file, std::string& error);

// The password in the environment variable `name`, taken out of it: the variable is unset
// and its text overwritten, so that neither a program the console starts nor
// /proc/PID/environ shows it.
std::optional<std::string> takeEnvironmentPassword(const char* name);

// While the process holds a password it leaves no core dump and cannot be traced by the
// user's other programs.
void guardPassword();

// Overwrites what `secret` held before it goes.
void wipe(std::string& secret);

} // namespace sub
