// SPDX-License-Identifier: GPL-3.0-or-later
// The main of the tests that need the console's windows: Qt on the offscreen platform, set up
// as the console sets itself up.
#include "app/processsetup.h"
#include "ui/appsetup.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SUBCONSOLE_PLOT_MODULE")) qputenv("SUBCONSOLE_PLOT_MODULE", SUBPLOT_MODULE);
    sub::prepareRuntimeDirectory();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    sub::setUpApplication(app);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
