// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/mainwindow.h"

#include "telemetry/numberforms.h"
#include "ui/appsetup.h"
#include "ui/porterror.h"
#include "ui/targetdepthdialog.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QShortcut>
#include <QStyle>

namespace sub {

MainWindow::MainWindow(SerialPort& port, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::form1>()), port_(port), link_(port), log_(setUpForm()),
      selfTest_(log_), poll_(*this, selfTest_)
{
    fields_ = {{ui_->Text1, ui_->Text2, ui_->Text3, ui_->Text4, ui_->Text5, ui_->Text6, ui_->Text7, ui_->Text8,
                ui_->Text9, ui_->Text10}};

    pollTimer_.setObjectName("Timer1");
    pollTimer_.setParent(this);
    pollTimer_.setInterval(kPollIntervalMs);
    connect(&pollTimer_, &QTimer::timeout, this, &MainWindow::pollPort);
    connect(ui_->Command1, &QPushButton::clicked, this, &MainWindow::openTargetDepthDialog);
    connect(ui_->Command2, &QPushButton::clicked, this, &MainWindow::startSelfTest);
    connect(ui_->Command3, &QPushButton::clicked, this, &MainWindow::quit);
    auto* plot = new QShortcut(QKeySequence(Qt::Key_F2), this);
    connect(plot, &QShortcut::activated, this, &MainWindow::plotRequested);
    ui_->Command1->setFocus();
}

StatusLogField& MainWindow::setUpForm()
{
    ui_->setupUi(this);
    finishForm(*this);
    return *ui_->Text11;
}

MainWindow::~MainWindow()
{
    // The port outlives the window: nothing it reports may reach the window after this.
    port_.onFailure = nullptr;
}

bool MainWindow::openPort()
{
    port_.setCommPort(1);
    if (const auto error = port_.open()) {
        reportPortError(*error, this);
        return false;
    }
    port_.onFailure = [this](const PortError& error) { portFailed(error); };
    pollTimer_.start();
    return true;
}

void MainWindow::portFailed(const PortError& error)
{
    pollTimer_.stop();
    // Report from the event loop, not from inside the port's own error callback.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            reportPortError(error, isVisible() ? this : nullptr);
            QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
}

void MainWindow::pollPort()
{
    poll_.tick(port_.read());
}

void MainWindow::onTick(const TickReport& report)
{
    for (const Reading& r : report.readings) {
        const QString text = QString::fromStdString(fieldText(r.field, r.value));
        // A field that already shows the text is left alone, so that the operator's
        // selection in it survives and nothing is redrawn for nothing.
        QLineEdit* field = fields_[r.field];
        if (field->text() != text) field->setText(text);
    }
    const auto now = Freshness::Clock::now();
    freshness_.refresh(report, now);
    showFreshness(now);
    for (TelemetrySink* sink : sinks_) sink->onTick(report);
}

void MainWindow::showFreshness(Freshness::Clock::time_point now)
{
    // A stale value keeps its text, greyed, so that a silent link does not pass for a
    // vehicle at rest; it comes back with the next record for it.
    for (const Field f : allFields()) {
        const bool stale = freshness_.stale(f, now);
        QLineEdit* field = fields_[f];
        if (stale == !field->accessibleDescription().isEmpty()) continue;
        QPalette palette = field->palette();
        const QPalette normal = style()->standardPalette();
        palette.setColor(QPalette::Text, stale ? normal.color(QPalette::Disabled, QPalette::Text)
                                               : normal.color(QPalette::Active, QPalette::Text));
        field->setPalette(palette);
        field->setAccessibleDescription(stale ? QString::fromUtf8(kStaleDescription) : QString());
    }
}

void MainWindow::openTargetDepthDialog()
{
    log_.append("    设定目标深度:");
    hide();
    auto* dialog = new TargetDepthDialog(log_, link_, *this);
    dialog->show();
}

void MainWindow::startSelfTest()
{
    selfTest_.start(poll_.position());
    link_.send(selfTestFrame());
}

void MainWindow::quit()
{
    QCoreApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    QCoreApplication::exit(0);
}

} // namespace sub
