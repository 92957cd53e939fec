// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/shownaccessible.h"

#include <QLabel>

namespace sub {

// The dive display's banner: one line, centred, its words whole at any width. Where the line
// is too long, the dive's name in it is shortened in its middle ("dive-2026…081428.raw"), and
// where even that is not enough, the type is made smaller. A screen reader hears the whole line.
class BannerLabel final : public QLabel, public ShowsText {
    Q_OBJECT
public:
    explicit BannerLabel(QWidget* parent = nullptr);

    // `line`, in which `name` (empty: none) may be shortened.
    void setBanner(const QString& line, const QString& name);
    QString shownText() const override { return line_; }
    // The type it is drawn in where the line fits; its height is kept whatever the line.
    void setBannerFont(const QFont& font);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QString line_, name_;
    QFont wanted_;
};

} // namespace sub
