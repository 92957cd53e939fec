// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/commandline.h"
#include "dive/run.h"

#include <memory>
#include <optional>
#include <string>

namespace sub {

// The run the command line asks for, not started yet: its port (or its replay), whether it
// keeps a lost line, where it records and where it publishes. Nothing is opened or made yet;
// what cannot work is refused now: a capture that is not one, a directory a recording cannot
// be written in, a broker's settings that are wrong. Empty then, with the reason in `error`
// (a usage error: the program ends with status 2).
struct RunSetup {
    std::unique_ptr<Run> run;
    std::string device; // port 1's; empty for a replay
    // The device was given by --port or SUBCONSOLE_COM1, which always win: a port that cannot be
    // opened offers no other then.
    bool portChosenHere = false;
    std::string replaying; // a replay's: what it plays and which start it counts from
};
// `environmentPassword` is SUBCONSOLE_MQTT_PASSWORD's, taken out of the environment first
// thing (takeEnvironmentPassword); it is wiped when no broker needs it.
RunSetup setUpRun(const CommandLine& line, Clock& clock, std::optional<std::string> environmentPassword,
                  std::string& error);

} // namespace sub
