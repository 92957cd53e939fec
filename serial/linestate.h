// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace sub {

// Whether the line behind an open descriptor has hung up (device unplugged, far end closed,
// device node gone). A read that merely found nothing leaves it false: this, not the read's
// result or the error code it came with, tells a quiet line from a dead one.
bool lineHungUp(std::intptr_t descriptor);

} // namespace sub
