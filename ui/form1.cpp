#include "ui/form1.h"

#include "telemetry/selftest.h"
#include "ui/appsetup.h"
#include "ui/form2.h"
#include "ui/porterror.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QScrollBar>

namespace sub {

form1::form1(SerialPort& port, QWidget* parent)
    : QWidget(parent), MSComm1(port), link_(port), poll_(*this)
{
    ui.setupUi(this);
    finishForm(*this);

    fields_ = {nullptr, ui.Text1, ui.Text2, ui.Text3, ui.Text4, ui.Text5, ui.Text6,
               ui.Text7, ui.Text8, ui.Text9, ui.Text10};

    Timer1.setObjectName("Timer1");
    Timer1.setInterval(kTickMs);
    connect(&Timer1, &QTimer::timeout, this, &form1::Timer1_Timer);
    connect(ui.Command1, &QPushButton::clicked, this, &form1::Command1_Click);
    connect(ui.Command2, &QPushButton::clicked, this, &form1::Command2_Click);
    connect(ui.Command3, &QPushButton::clicked, this, &form1::Command3_Click);
    ui.Command1->setFocus();
}

form1::~form1()
{
    // The port outlives the window: nothing it reports may reach the window after this.
    MSComm1.onFailure = nullptr;
}

bool form1::Form_Load()
{
    MSComm1.setCommPort(1);
    if (const auto error = MSComm1.open()) {
        reportPortError(*error, this);
        return false;
    }
    MSComm1.onFailure = [this](const PortError& error) { portFailed(error); };
    Timer1.start();
    return true;
}

void form1::portFailed(const PortError& error)
{
    Timer1.stop();
    // Report from the event loop, not from inside the port's own error signal.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            reportPortError(error, isVisible() ? this : nullptr);
            QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
}

void form1::Timer1_Timer()
{
    poll_.tick(MSComm1.read());
}

void form1::setField(int field, std::string_view text)
{
    // Every tick rewrites every field with a record; leave unchanged ones alone so that
    // the operator's selection in them survives, and nothing is redrawn for nothing.
    std::string& shown = shown_.at(field);
    if (shown == text) return;
    shown.assign(text);
    fields_[field]->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

std::string form1::log() const
{
    return ui.Text11->toPlainText().toStdString();
}

void form1::setLog(std::string_view text)
{
    QTextEdit* log = ui.Text11;
    const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const QString current = log->toPlainText();
    if (value == current) return;

    // Writing the log neither scrolls it nor moves the operator's caret or selection.
    const int scroll = log->verticalScrollBar()->value();
    const QTextCursor caret = log->textCursor();
    const int anchor = caret.anchor();
    const int position = caret.position();

    if (value.startsWith(current)) {
        QTextCursor end(log->document());
        end.movePosition(QTextCursor::End);
        end.insertText(value.mid(current.size()));
    } else {
        log->setPlainText(value);
    }

    QTextCursor restored(log->document());
    const int last = static_cast<int>(value.size());
    restored.setPosition(std::min(anchor, last));
    restored.setPosition(std::min(position, last), QTextCursor::KeepAnchor);
    log->setTextCursor(restored);
    log->verticalScrollBar()->setValue(scroll);
}

void form1::Command1_Click()
{
    appendLog("    设定目标深度:");
    hide();
    auto* dialog = new Form2(*this);
    dialog->show();
}

void form1::Command2_Click()
{
    startSelfTest(*this, poll_, link_);
}

void form1::Command3_Click()
{
    QCoreApplication::exit(0);
}

void form1::closeEvent(QCloseEvent* event)
{
    event->accept();
    QCoreApplication::exit(0);
}

} // namespace sub
