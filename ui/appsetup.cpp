#include "ui/appsetup.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>

namespace sub {
namespace {

struct FormFont {
    const char* family;
    double pointSize;
    QStringList substitutes; // in order of preference, from Debian's font packages
};

const FormFont kFormFonts[] = {
    {"楷体_GB2312", 15.75, {"AR PL KaitiM GB", "AR PL UKai CN"}},
    {"仿宋_GB2312", 15.75, {"cwTeXFangSong", "AR PL KaitiM GB", "AR PL UKai CN"}},
    {"MS Sans Serif", 8.25, {"Noto Sans CJK SC", "Noto Sans CJK", "AR PL UKai CN"}},
};

} // namespace

void setUpApplication(QApplication& app)
{
    for (const FormFont& f : kFormFonts) QFont::insertSubstitutions(QString::fromUtf8(f.family), f.substitutes);

    // The message boxes' Retry and Cancel in Chinese, like every other text of the console.
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);

    QIcon icon;
    icon.addFile(":/icons/submarine-32.png", QSize(32, 32));
    icon.addFile(":/icons/submarine-16.png", QSize(16, 16));
    QApplication::setWindowIcon(icon);
}

void finishForm(QWidget& form)
{
    QList<QWidget*> widgets = form.findChildren<QWidget*>();
    widgets.prepend(&form);
    for (QWidget* w : widgets) {
        if (w != &form && !w->testAttribute(Qt::WA_SetFont)) continue;
        QFont font = w->font();
        for (const FormFont& f : kFormFonts) {
            if (font.family() == QString::fromUtf8(f.family)) {
                font.setPointSizeF(f.pointSize);
                w->setFont(font);
                break;
            }
        }
    }
    for (QLabel* label : form.findChildren<QLabel*>())
        if (label->property("autoSize").toBool()) label->adjustSize();
}

} // namespace sub
