// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace fleet {

struct Options {
    std::size_t consoles = 0;
    int seconds = 60;
    std::optional<double> restartAt;
    double hang = 0;
    std::string replay;
    bool keep = false;
};

// The command line; --help and a usage error end the program here (status 0 and 2).
Options parseOptions(int argc, char** argv);

} // namespace fleet
