// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/statuslog.h"

#include <functional>
#include <string_view>

namespace sub {

class StatusLogField;

// The status log shown in the window's log field (ui/statuslogfield.h).
class StatusLogView final : public StatusLog {
public:
    explicit StatusLogView(StatusLogField& field) : field_(field) {}

    void append(std::string_view text) override;
    void replace(std::string_view text) override;

    // Told of every write once it is shown (a recording of the log listens here).
    std::function<void(std::string_view text)> onWritten;

private:
    StatusLogField& field_;
};

} // namespace sub
