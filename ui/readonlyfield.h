// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLineEdit>

namespace sub {

// A single-line field the operator can put the caret in, select, copy and scroll, but not
// edit. QLineEdit hides its caret when read-only, so this one draws it while focused. It can
// also mark its top right corner, as a spreadsheet marks a cell with a note: a reading it did
// not take has come (its text, place, size and font stay as they are).
class ReadOnlyField : public QLineEdit {
    Q_OBJECT
public:
    // The mark's colour: 5:1 on white, plain beside the text's black.
    static constexpr QRgb kMarkColour = 0xb45309;

    explicit ReadOnlyField(QWidget* parent = nullptr);

    void setMarked(bool marked);
    bool marked() const { return marked_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool marked_ = false;
};

} // namespace sub

using sub::ReadOnlyField;
