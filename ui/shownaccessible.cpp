// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/shownaccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace sub {
namespace {

// Lets a screen reader read widgets that paint their own text, through a read-only accessibility
// interface. Each query asks the widget for its text at that moment, so nothing is cached here.
// The interface is made by a factory that Qt calls for a widget, and only for one that is also a
// ShowsText. Changes take another path: the widget reports them itself through announce().
class ShownTextAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    ShownTextAccessible(QWidget* w, const ShowsText& shows) : QAccessibleWidget(w, QAccessible::StaticText), shows_(shows) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Clients reach the text methods only through this cast; the base class does not offer the
        // text interface for a plain widget.
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) return shows_.shownText();
        return QAccessibleWidget::text(t);
    }

    // Read only, and nothing to select.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    // The end is exclusive: 2 and 5 give the three characters at 2, 3 and 4.
    QString text(int start, int end) const override { return shows_.shownText().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(shows_.shownText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return {};
    }

private:
    // The widget itself, seen through its other base, so the reference holds only while that
    // widget lives.
    const ShowsText& shows_;
};

QAccessibleInterface* accessibleShownText(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    // ShowsText is no QObject, so qobject_cast could not find it.
    const auto* shows = dynamic_cast<const ShowsText*>(object);
    // On null, Qt goes on to its other factories and its own interfaces.
    if (!widget || !shows) return nullptr;
    return new ShownTextAccessible(widget, *shows);
}

} // namespace

void ShowsText::installAccessibility()
{
    // The static's initializer runs once, however many widgets call this, so the factory is not
    // installed twice.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleShownText);
        return true;
    }();
    (void)installed;
}

void ShowsText::announce(QWidget* widget, const QString& before, const QString& now)
{
    if (!QAccessible::isActive() || before == now) return;
    QAccessibleValueChangeEvent value(widget, now);
    QAccessible::updateAccessibility(&value);
    // The whole text is told as replaced from offset 0, not just the part that differs.
    QAccessibleTextUpdateEvent text(widget, 0, before, now);
    QAccessible::updateAccessibility(&text);
}

} // namespace sub
