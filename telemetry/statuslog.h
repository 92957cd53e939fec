// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>
#include <vector>

namespace sub {

// Whatever shows or keeps the status log: the window's log field, a recording.
class LogListener {
public:
    virtual ~LogListener() = default;
    // An entry added at the end of the log.
    virtual void onLogAppended(std::string_view text) = 0;
    // The log started afresh with `text`.
    virtual void onLogReplaced(std::string_view text) = 0;
};

// The status log: one running text that entries are added to, with nothing between them.
// It keeps no text itself; its listeners see every write, in order. Texts are UTF-8.
class StatusLog {
public:
    // An empty entry adds nothing and is not passed on.
    void append(std::string_view text)
    {
        if (text.empty()) return;
        for (LogListener* l : listeners_) l->onLogAppended(text);
    }
    // Only the self-test button starts the log afresh.
    void replace(std::string_view text)
    {
        for (LogListener* l : listeners_) l->onLogReplaced(text);
    }

    void addListener(LogListener& listener) { listeners_.push_back(&listener); }

private:
    std::vector<LogListener*> listeners_;
};

} // namespace sub
