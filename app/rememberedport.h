// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace sub {

// The serial device last chosen in the port error box, for the next start from the menu,
// which can pass no --port: kept in the user's configuration
// ($XDG_CONFIG_HOME/subconsole/subconsole.conf, [port] device). Empty when none was chosen.
std::string rememberedPort();
void rememberPort(const std::string& device);

} // namespace sub
