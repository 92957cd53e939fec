// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>

namespace sub {

// A single-line field the operator can put the caret in, select, copy and scroll, but not
// edit. QLineEdit hides its caret when read-only, so this one draws it while focused.
class ReadOnlyField : public QLineEdit {
    Q_OBJECT
public:
    explicit ReadOnlyField(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace sub

using sub::ReadOnlyField;
