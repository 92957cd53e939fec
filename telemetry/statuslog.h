// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace sub {

// The status log: one running text that entries are added to, with nothing between them.
// Texts are UTF-8.
class StatusLog {
public:
    virtual ~StatusLog() = default;
    virtual void append(std::string_view text) = 0;
    // Only the self-test button starts the log afresh.
    virtual void replace(std::string_view text) = 0;
};

} // namespace sub
