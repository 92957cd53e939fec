// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPushButton>

namespace sub {

// A push button whose caption wraps onto further lines when it is wider than the button,
// as the tall "设定目标深度" button needs. QPushButton itself draws one line only.
class CaptionButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace sub

using sub::CaptionButton;
