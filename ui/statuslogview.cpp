// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/statuslogview.h"

#include "ui/statuslogfield.h"

namespace sub {
namespace {

// Hands log text to the field as a QString, then the same bytes to onWritten if set; an empty
// append does neither, but an empty replace still goes through.
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

void StatusLogView::append(std::string_view text)
{
    if (text.empty()) return;
    field_.appendText(fromUtf8(text));
    if (onWritten) onWritten(text);
}

void StatusLogView::replace(std::string_view text)
{
    field_.replaceText(fromUtf8(text));
    if (onWritten) onWritten(text);
}

} // namespace sub
