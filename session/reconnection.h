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
//
// A device that opens is back only once it has carried bytes, or stayed open for
// kProbation: a bridge whose serial side is gone accepts each connection and closes it at
// once, and a device may open and fail at once. Until then the outage goes on, with no new
// line in the log, and each such false return doubles the wait before the next try, up to
// kLongestRetry.
class Reconnection {
public:
    // Tries the device once without waiting; true when it opened.
    using Reopen = std::function<bool()>;

    static constexpr std::chrono::milliseconds kRetryInterval{500};
    static constexpr std::chrono::milliseconds kLongestRetry{4000};
    static constexpr std::chrono::milliseconds kProbation{1000};
    static constexpr const char* kLostText = "串口已断开，正在重新连接…";
    static constexpr const char* kBackText = "串口已重新连接";
    static constexpr const char* kRefusedText = "串口未连接，命令未发送";

    Reconnection(StatusLog& log, Reopen reopen) : log_(log), reopen_(std::move(reopen)) {}

    // The line hung up or its device went away.
    void lineLost(TimePoint now);
    // Tries the device again when a try is due; true when it opened in this call, and what
    // is read from now on comes from a new connection.
    bool retryIfDue(TimePoint now);
    // Each tick: whether the line brought bytes in it.
    void tick(bool carriedBytes, TimePoint now);
    bool away() const { return state_ != State::Up; }
    // True, with the refusal logged, when a command cannot go out because the line is away.
    bool refusesCommand();

private:
    enum class State { Up, Away, Opened };

    StatusLog& log_;
    Reopen reopen_;
    State state_ = State::Up;
    TimePoint nextTry_{}, openedAt_{};
    std::chrono::milliseconds interval_ = kRetryInterval;
};

} // namespace sub
