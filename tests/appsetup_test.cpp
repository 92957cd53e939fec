// SPDX-License-Identifier: GPL-3.0-or-later
// The fonts the forms are drawn in.
#include "ui/appsetup.h"

#include <QFontMetrics>
#include <QRegularExpression>

#include "windowsfixture.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Where the console's fonts are installed, the face each control's font comes to holds every
// character the control can show: nothing is drawn from a stand-in face.
TEST_F(Windows, EachControlsFaceHoldsEveryCharacterItShows)
{
    const QString written = u("    设定目标深度:12.5米取消设定设定的深度大于60米！重新设置。输入为空！系统自检:"
                              "电机12345678自检成功！记录已停止：磁盘已满写入失败0123456789.- "
                              "MQTT服务器拒绝发布：未授权未指明的错误内部主题名无效报文标识符已被占用超出配额载荷格式原因码0xABCDEF");
    sub::TargetDepthDialog* dialog = openTargetDepth();
    ASSERT_TRUE(dialog);
    for (QWidget* form : {static_cast<QWidget*>(&window), static_cast<QWidget*>(dialog)}) {
        for (QWidget* w : form->findChildren<QWidget*>(QRegularExpression("^(Text|Label|Command)\\d+$"))) {
            SCOPED_TRACE(w->objectName().toStdString());
            QString shown;
            if (auto* label = qobject_cast<QLabel*>(w)) shown = label->text();
            if (auto* button = qobject_cast<QPushButton*>(w)) shown = button->text();
            if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w)) shown = written;
            const QFontMetrics metrics(w->font());
            for (const QChar c : shown) EXPECT_TRUE(metrics.inFont(c)) << QString(c).toStdString();
        }
    }
}

} // namespace
