// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sub {

// The broker password kept in a file: its first line. Refused, as ssh refuses a key, when
// the group or others have any access to the file; nullopt then, with the reason in `error`.
std::optional<std::string> readPasswordFile(const std::filesystem::path& file, std::string& error);

} // namespace sub
