// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/recentlogview.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace sub {
namespace {

// More than any entry can show on its lines: a huge entry (a pasted depth of a million digits)
// is laid out no further.
constexpr qsizetype kLongestLaidOut = 600;

} // namespace

// Shows the tail of a list of log entries, wrapped to the widget's width. Changes of entries, size
// or font go through layOut(), which stores the lines to draw; painting and the text for the
// screen reader both work from that result, so it must be renewed before either is used. The
// stored lines belong to the last entries of the list, and shownEntries() counts back from its
// end.
RecentLogView::RecentLogView(QWidget* parent) : QWidget(parent)
{
    installAccessibility();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

void RecentLogView::setEntries(const QStringList& entries)
{
    if (entries == entries_) return;
    // Taken before entries_ changes: shownText() pairs the number of entries laid out with the end
    // of entries_, so the two must belong together.
    const QString before = shownText();
    entries_ = entries;
    layOut();
    update();
    announce(this, before, shownText());
}

QStringList RecentLogView::linesOf(const QString& entry, int most, bool& whole) const
{
    // An entry over the limit counts as cut from the start, even if its laid out part fits.
    whole = entry.size() <= kLongestLaidOut;
    const int width = std::max(1, contentsRect().width());
    const QString text = entry.left(kLongestLaidOut);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // `most` is at least 1, as layOut() stops when no room is left. With 3, two lines are
        // taken as wrapped and the third gets all the rest.
        if (lines.size() == most - 1) {
            // The last line there is room for: the rest of the entry, cut to fit.
            const QString rest = entry.mid(line.textStart());
            // elidedText() returns text that fits unchanged, so a difference means something was
            // lost.
            const QString cut = QFontMetrics(font()).elidedText(rest.left(kLongestLaidOut), Qt::ElideRight, width);
            whole = whole && cut == rest;
            lines << cut;
            break;
        }
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

void RecentLogView::layOut()
{
    shown_.clear();
    const int lineHeight = QFontMetrics(font()).lineSpacing();
    // With a line spacing of 18, a height of 100 gives 5 lines; a height of 30 gives 1, raised to
    // kNewestLines.
    int room = std::max(contentsRect().height() / std::max(lineHeight, 1), kNewestLines);
    for (qsizetype i = entries_.size() - 1; i >= 0; --i) {
        const bool newest = i == entries_.size() - 1;
        bool whole = true;
        const QStringList lines = linesOf(entries_[i], newest ? kNewestLines : room, whole);
        // An older entry is shown whole or not at all.
        if (!newest && !whole) break;
        shown_.prepend(lines);
        // With room for 5, two entries of 2 lines leave 1, and an older entry that needs 2 ends
        // the loop.
        room -= static_cast<int>(lines.size());
        if (room <= 0) break;
    }
}

QStringList RecentLogView::shownEntries() const
{
    QStringList entries;
    const qsizetype first = entries_.size() - shown_.size();
    for (qsizetype i = first; i < entries_.size(); ++i) entries << entries_[i];
    return entries;
}

QString RecentLogView::shownText() const { return shownEntries().join('\n'); }

QSize RecentLogView::sizeHint() const
{
    return {QFontMetrics(font()).averageCharWidth() * 30, QFontMetrics(font()).lineSpacing() * 5};
}

QSize RecentLogView::minimumSizeHint() const
{
    return {QFontMetrics(font()).averageCharWidth() * 10, QFontMetrics(font()).lineSpacing() * kNewestLines};
}

void RecentLogView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOut();
}

void RecentLogView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        // Both size hints are computed from the font, so the parent layout has to ask for them
        // again.
        updateGeometry();
        layOut();
    }
    QWidget::changeEvent(event);
}

void RecentLogView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    const QRect area = contentsRect();
    // drawText() takes the baseline, so the first line starts one ascent below the top.
    int y = area.top() + metrics.ascent();
    for (const QStringList& lines : shown_) {
        for (const QString& line : lines) {
            painter.drawText(area.left(), y, line);
            y += metrics.lineSpacing();
        }
    }
}

} // namespace sub
