// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "telemetry/reading.h"

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace sub {

// Whatever shows or keeps the status log: the window's log field, a recording, a broker.
class LogListener {
public:
    virtual ~LogListener() = default;
    // An entry added at the end of the log, at `at`.
    virtual void onLogAppended(std::string_view text, const Stamp& at) = 0;
    // The log started afresh with `text`.
    virtual void onLogReplaced(std::string_view text, const Stamp& at) = 0;
};

// The status log: one running text that entries are added to, with nothing between them.
// It keeps no text itself; its listeners see every write, in order, each with the run's time
// of the moment it was written. Texts are UTF-8.
class StatusLog {
public:
    using Now = std::function<Stamp()>;

    explicit StatusLog(Now now = [] { return Stamp{}; }) : now_(std::move(now)) {}

    // An empty entry adds nothing and is not passed on.
    void append(std::string_view text)
    {
        if (text.empty()) return;
        const Stamp at = now_();
        for (LogListener* l : listeners_) l->onLogAppended(text, at);
    }
    // Only the self-test button starts the log afresh.
    void replace(std::string_view text)
    {
        const Stamp at = now_();
        for (LogListener* l : listeners_) l->onLogReplaced(text, at);
    }

    void addListener(LogListener& listener) { listeners_.push_back(&listener); }
    void removeListener(LogListener& listener) { std::erase(listeners_, &listener); }

private:
    Now now_;
    std::vector<LogListener*> listeners_;
};

} // namespace sub
