// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/appsetup.h"

#include "ui/windowicon.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <vector>

// The icons live in this static library; nothing would refer to them and the linker would
// drop them unless the program asks for them by name. Outside any namespace, as Qt needs.
static void initialiseResources() { Q_INIT_RESOURCE(resources); }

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

namespace {

std::vector<QString> heldBack;
QtMessageHandler beforeDisplay = nullptr;

void holdBackOrSayNoDisplay(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg && message.contains("platform plugin")) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "subconsole: no display (cannot open %s): the console is a desktop program and needs a "
                     "graphical session (--headless runs it without a window)\n",
                     display && *display ? display : "the one named");
        std::_Exit(1);
    }
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::abort();
    }
    heldBack.push_back(message);
}

} // namespace

void expectDisplay()
{
    beforeDisplay = qInstallMessageHandler(holdBackOrSayNoDisplay);
}

void displayFound()
{
    qInstallMessageHandler(beforeDisplay);
    for (const QString& message : heldBack) qWarning().noquote() << message;
    heldBack.clear();
}

void setUpApplication(QApplication& app)
{
    initialiseResources();

    for (const FormFont& f : kFormFonts) QFont::insertSubstitutions(QString::fromUtf8(f.family), f.substitutes);

    // The message boxes' Retry and Cancel in Chinese, like every other text of the console.
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);

    QApplication::setWindowIcon(windowIcon());
    // The menu entry's name (share/applications/org.example.subconsole.desktop), so that a
    // Wayland desktop shows the window under that entry.
    QGuiApplication::setDesktopFileName("org.example.subconsole");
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
                // FreeType's auto-hinter loads a CJK face's reference glyphs for every face it
                // hints; unhinted, these fonts look the same at these sizes and cost a few
                // megabytes less.
                font.setHintingPreference(QFont::PreferNoHinting);
                w->setFont(font);
                break;
            }
        }
    }
    for (QLabel* label : form.findChildren<QLabel*>())
        if (label->property("autoSize").toBool()) label->adjustSize();
}

} // namespace sub
