#include "serial/qtserialport.h"
#include "ui/appsetup.h"
#include "ui/mainwindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // The run ends by the exit button or the main window's frame, not when the last
    // window closes: the main window is hidden while the target-depth dialog is open.
    QApplication::setQuitOnLastWindowClosed(false);
    sub::setUpApplication(app);

    sub::QtSerialPort port;
    sub::MainWindow window(port);
    if (!window.openPort()) return 1;
    window.show();
    return QApplication::exec();
}
