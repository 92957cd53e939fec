// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fleet.h"

#include <filesystem>

namespace fleet {

// Judges each console by its recording and prints the faults, the table and the notes below
// it; 1 when any console did not do all it should (or the watcher missed the restart), else 0.
int report(const Observation& seen, const Options& options, const Brokers& brokers, const std::filesystem::path& scratch);

} // namespace fleet
