// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/commandline.h"
#include "dive/run.h"

#include <memory>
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
};
RunSetup setUpRun(const CommandLine& line, Clock& clock, std::string& error);

} // namespace sub
