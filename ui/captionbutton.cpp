// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/captionbutton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

#include <cmath>

namespace sub {
namespace {

// The caption in as few lines as fit the width, the characters shared out evenly, so that
// "设定目标深度" reads 设定目 / 标深度 rather than leaving one character alone.
QString balancedLines(const QString& caption, const QFontMetrics& metrics, int width)
{
    const int needed = metrics.horizontalAdvance(caption);
    if (needed <= width || caption.contains(' ') || caption.size() < 2) return caption;
    const int lines = std::min<int>(static_cast<int>(caption.size()), static_cast<int>(std::ceil(double(needed) / width)));
    const int perLine = static_cast<int>(std::ceil(double(caption.size()) / lines));
    QStringList parts;
    for (qsizetype at = 0; at < caption.size(); at += perLine) parts << caption.mid(at, perLine);
    return parts.join('\n');
}

} // namespace

void CaptionButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    // Words with spaces wrap at the spaces; a caption without any is shared out evenly.
    painter.drawItemText(area, Qt::AlignCenter | Qt::TextWordWrap, option.palette, isEnabled(),
                         balancedLines(caption, fontMetrics(), area.width()), QPalette::ButtonText);
}

} // namespace sub
