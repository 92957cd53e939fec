// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"
#include "telemetry/statuslog.h"

#include <chrono>
#include <functional>
#include <optional>

namespace sub {

// Keeps a run going while its line is away: the loss is logged once, the same device is
// tried again every half second by the clock the caller passes in, the return is logged
// once, and commands meanwhile are refused rather than written to nothing.
class Reconnection {
public:
    // Tries the device once without waiting; true when it carries bytes again.
    using Reopen = std::function<bool()>;

    static constexpr std::chrono::milliseconds kRetryInterval{500};
    static constexpr const char* kLostText = "串口已断开，正在重新连接…";
    static constexpr const char* kBackText = "串口已重新连接";
    static constexpr const char* kRefusedText = "串口未连接，命令未发送";

    Reconnection(StatusLog& log, Reopen reopen) : log_(log), reopen_(std::move(reopen)) {}

    // The line hung up or its device went away.
    void lineLost(TimePoint now);
    // Tries the device again when a try is due; true when the line came back in this call.
    bool retryIfDue(TimePoint now);
    bool away() const { return nextTry_.has_value(); }
    // True, with the refusal logged, when a command cannot go out because the line is away.
    bool refusesCommand();

private:
    StatusLog& log_;
    Reopen reopen_;
    std::optional<TimePoint> nextTry_;
};

} // namespace sub
