#pragma once

#include "telemetry/statuslog.h"

#include <functional>
#include <string_view>

class QTextEdit;

namespace sub {

// The status log shown in the window's log field. Adding to it costs the addition, however
// long the log has grown, and moves neither the operator's caret nor the scroll position.
class StatusLogView final : public StatusLog {
public:
    explicit StatusLogView(QTextEdit& field) : field_(field) {}

    void append(std::string_view text) override;
    void replace(std::string_view text) override;

    // Told of every write once it is shown (a recording of the log listens here).
    std::function<void(std::string_view text)> onWritten;

private:
    template <typename Write>
    void keepingCaretAndScroll(Write write);

    QTextEdit& field_;
};

} // namespace sub
