#include "ui/statuslogview.h"

#include <QScrollBar>
#include <QTextEdit>

namespace sub {
namespace {

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

template <typename Write>
void StatusLogView::keepingCaretAndScroll(Write write)
{
    const int scroll = field_.verticalScrollBar()->value();
    const QTextCursor caret = field_.textCursor();
    const int anchor = caret.anchor();
    const int position = caret.position();

    write();

    QTextCursor restored(field_.document());
    const int last = field_.document()->characterCount() - 1;
    restored.setPosition(std::min(anchor, last));
    restored.setPosition(std::min(position, last), QTextCursor::KeepAnchor);
    field_.setTextCursor(restored);
    field_.verticalScrollBar()->setValue(scroll);
}

void StatusLogView::append(std::string_view text)
{
    if (text.empty()) return;
    keepingCaretAndScroll([&] {
        QTextCursor end(field_.document());
        end.movePosition(QTextCursor::End);
        end.insertText(fromUtf8(text));
    });
    if (onWritten) onWritten(text);
}

void StatusLogView::replace(std::string_view text)
{
    keepingCaretAndScroll([&] { field_.setPlainText(fromUtf8(text)); });
    if (onWritten) onWritten(text);
}

} // namespace sub
