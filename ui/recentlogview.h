// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/shownaccessible.h"

#include <QStringList>
#include <QWidget>

namespace sub {

// The last entries of the status log, the oldest first, as many as its height holds: the
// newest always, whole (wrapped, on up to kNewestLines lines, where a word too long for a line
// is broken), and the older ones above it while they fit whole. A screen reader reads the
// entries shown, a line each.
class RecentLogView final : public QWidget, public ShowsText {
    Q_OBJECT
public:
    // The lines the newest entry always has room for: the longest self-test verdict fits on
    // them at the display's narrowest.
    static constexpr int kNewestLines = 3;

    explicit RecentLogView(QWidget* parent = nullptr);

    void setEntries(const QStringList& entries);
    QString shownText() const override;
    // The entries drawn at the present size, the oldest first.
    QStringList shownEntries() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The entry's lines at this width, at most `most`; the last of them cut with "…" when the
    // entry needs more (then not `whole`).
    QStringList linesOf(const QString& entry, int most, bool& whole) const;
    void layOut();

    QStringList entries_;
    QList<QStringList> shown_; // the lines of each entry drawn, the oldest first
};

} // namespace sub
