// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for the console's costs: a plain Qt window of ten line edits whose texts are
// rewritten every 100 ms, and nothing else. tools/bench runs it beside the console.
//   floor [--changing]     with --changing the texts differ at every tick
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv)
{
    const bool changing = argc > 1 && std::strcmp(argv[1], "--changing") == 0;
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("floor");
    window.resize(651, 579);
    QLineEdit* fields[10];
    for (int i = 0; i < 10; ++i) {
        fields[i] = new QLineEdit(&window);
        fields[i]->setGeometry(112, 20 + 40 * i, 161, 25);
        fields[i]->setReadOnly(true);
    }
    int tick = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++tick;
        for (int i = 0; i < 10; ++i) fields[i]->setText(QString::number(changing ? tick + i : i) + "%");
    });
    timer.start(100);
    window.show();
    return QApplication::exec();
}
