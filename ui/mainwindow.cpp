// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/mainwindow.h"

#include "telemetry/fieldtable.h"
#include "telemetry/numberforms.h"
#include "ui/appsetup.h"
#include "ui/readonlyfield.h"
#include "ui/stalecue.h"
#include "ui/targetdepthdialog.h"
#include "ui/utf8text.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QShortcut>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <utility>
#include <stdexcept>

namespace sub {
namespace {

constexpr double kStaleContrast = 5.0;

// Relative luminance and contrast ratio as WCAG 2 defines them.
double luminance(const QColor& c)
{
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text of a stale value: the live text colour faded towards the background until it
// stands at 5:1 on it, readable (4.5:1 is the least for text) and still plainly paler than a
// live value. The style's disabled text, used before, stood at 1.8:1.
QColor staleText(const QColor& text, const QColor& base)
{
    const auto faded = [&](double t) {
        return QColor::fromRgbF(static_cast<float>(text.redF() + (base.redF() - text.redF()) * t),
                                static_cast<float>(text.greenF() + (base.greenF() - text.greenF()) * t),
                                static_cast<float>(text.blueF() + (base.blueF() - text.blueF()) * t));
    };
    double low = 0, high = 1;
    for (int i = 0; i < 20; ++i) {
        const double mid = (low + high) / 2;
        (contrast(faded(mid), base) >= kStaleContrast ? low : high) = mid;
    }
    return faded(low);
}

} // namespace

PerField<QLineEdit*> fieldControls(QWidget& form)
{
    PerField<QLineEdit*> controls;
    const QList<QLabel*> labels = form.findChildren<QLabel*>();
    for (const FieldRow& row : kFieldTable) {
        const QString name = fromUtf8(row.control);
        QLineEdit* control = form.findChild<QLineEdit*>(name);
        if (!control)
            throw std::runtime_error("the main window has no field control " + name.toStdString() + " for " +
                                     std::string(row.label));
        const auto caption = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->buddy() == control; });
        if (caption == labels.end())
            throw std::runtime_error("the main window has no caption for " + name.toStdString() +
                                     " (a label whose buddy it is)");
        (*caption)->setText(fromUtf8(row.label) + QStringLiteral("："));
        control->setAccessibleName(fromUtf8(row.label));
        for (QLabel* l : labels)
            if (l->property("unitOf").toByteArray() == name.toUtf8()) l->setText(fromUtf8(row.unit));
        controls[row.field] = control;
    }
    return controls;
}

MainWindow::MainWindow(Session& session, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::form1>()), session_(session)
{
    ui_->setupUi(this);
    // The captions first: a label that takes the size of its caption takes it in finishForm.
    fields_ = fieldControls(*this);
    finishForm(*this);

    connect(ui_->Command1, &QPushButton::clicked, this, &MainWindow::openTargetDepthDialog);
    connect(ui_->Command2, &QPushButton::clicked, this, [this] { session_.startSelfTest(); });
    connect(ui_->Command3, &QPushButton::clicked, this, [this] {
        emit ending(QStringLiteral("退出"));
        QCoreApplication::exit(0);
    });
    connect(new QShortcut(QKeySequence(Qt::Key_F2), this), &QShortcut::activated, this, &MainWindow::plotRequested);
    ui_->Command1->setFocus();

    session_.addSink(*this);
    session_.addLogListener(*this);
}

MainWindow::~MainWindow()
{
    session_.removeSink(*this);
    session_.removeLogListener(*this);
}

void MainWindow::onTick(const TickReport& report)
{
    // Kept first, held or not, and shown as release() shows it: the console holds every step of
    // its timer, and a window ticked alone takes the same path.
    for (const Reading& r : report.readings) heldValues_[r.field] = r.value;
    for (const SuspectReading& d : report.damaged) damaged_[d.reading.field] = Damage{d.reading.value, report.now};
    heldNow_ = report.now;
    if (!held_) showHeldValues();
}

void MainWindow::showHeldValues()
{
    for (const Field f : allFields()) {
        const std::optional<Hundredths> value = std::exchange(heldValues_[f], std::nullopt);
        if (!value) continue;
        const QString text = QString::fromStdString(fieldText(f, *value));
        // A field that already shows the text is left alone, so that the operator's
        // selection in it survives and nothing is redrawn for nothing.
        if (fields_[f]->text() != text) fields_[f]->setText(text);
    }
    if (heldNow_) showFreshness(*std::exchange(heldNow_, std::nullopt));
}

void MainWindow::showFreshness(TimePoint now)
{
    // A stale value keeps its text, greyed, so that a silent link does not pass for a
    // vehicle at rest; it comes back with the next record for it. A field that received a
    // damaged reading keeps its value too, marked for a few seconds, and a screen reader is
    // told what came.
    for (const Field f : allFields()) {
        const bool stale = session_.stale(f, now);
        const std::optional<Damage>& damage = damaged_[f];
        const bool damaged = damage && now >= damage->at && now - damage->at < kDamageCue;
        QStringList said;
        if (stale) said << QString::fromUtf8(kStaleDescription);
        if (damaged) said << QString::fromStdString(damagedDescription(plainNumber(damage->value), rowOf(f).unit));
        const QString description = said.join(QStringLiteral("；"));
        QLineEdit* field = fields_[f];
        if (auto* marked = qobject_cast<ReadOnlyField*>(field)) marked->setMarked(damaged);
        if (description == field->accessibleDescription()) continue;
        QPalette palette = field->palette();
        const QPalette normal = style()->standardPalette();
        const QColor live = normal.color(QPalette::Active, QPalette::Text);
        palette.setColor(QPalette::Text, stale ? staleText(live, palette.color(QPalette::Active, QPalette::Base)) : live);
        field->setPalette(palette);
        field->setAccessibleDescription(description);
    }
}

void MainWindow::showReplay(const QString& file)
{
    replayName_ = QFileInfo(file).fileName();
    setWindowTitle(QStringLiteral("%1 — 回放 %2").arg(windowTitle(), replayName_));
    for (QPushButton* command : {ui_->Command1, ui_->Command2}) {
        command->setEnabled(false);
        command->setToolTip(QStringLiteral("回放中：没有连接潜艇，命令不会发送"));
    }
}

void MainWindow::markReplayEnd()
{
    if (!replayName_.isEmpty() && !windowTitle().endsWith(QStringLiteral("（已结束）")))
        setWindowTitle(windowTitle() + QStringLiteral("（已结束）"));
}

void MainWindow::onLogAppended(std::string_view text, const Stamp&)
{
    if (!held_) {
        ui_->Text11->appendText(fromUtf8(text));
        return;
    }
    heldLog_ += fromUtf8(text);
    // What the field would not keep is not kept: the held text becomes the field's whole.
    if (heldLog_.size() > StatusLogField::kMostCharacters) {
        heldLog_.remove(0, heldLog_.size() - StatusLogField::kMostCharacters);
        heldLogReplaces_ = true;
    }
}

void MainWindow::onLogReplaced(std::string_view text, const Stamp&)
{
    if (!held_) {
        ui_->Text11->replaceText(fromUtf8(text));
        return;
    }
    heldLog_ = fromUtf8(text);
    heldLogReplaces_ = true;
}

void MainWindow::hold() { held_ = true; }

void MainWindow::release()
{
    if (!held_) return;
    held_ = false;
    showHeldValues();
    if (heldLogReplaces_) ui_->Text11->replaceText(heldLog_);
    else if (!heldLog_.isEmpty()) ui_->Text11->appendText(heldLog_);
    heldLog_.clear();
    heldLogReplaces_ = false;
}

void MainWindow::forget()
{
    for (QLineEdit* field : fields_.values) field->clear();
    heldValues_ = {};
    heldNow_.reset();
    damaged_ = {};
    // As at start: nothing is stale.
    showFreshness(TimePoint{});
    heldLog_.clear();
    heldLogReplaces_ = held_;
    if (!held_) ui_->Text11->replaceText({});
    if (!replayName_.isEmpty()) setWindowTitle(windowTitle().remove(QStringLiteral("（已结束）")));
}

void MainWindow::openTargetDepthDialog()
{
    session_.beginTargetDepth();
    hide();
    auto* dialog = new TargetDepthDialog;
    connect(dialog, &TargetDepthDialog::entered, this,
            [this, dialog](const QString& entry) { dialog->answer(session_.submitTargetDepth(entry.toStdString())); });
    connect(dialog, &TargetDepthDialog::retried, this, [this] { session_.retryTargetDepth(); });
    connect(dialog, &TargetDepthDialog::cancelled, this, [this] { session_.cancelTargetDepth(); });
    connect(dialog, &TargetDepthDialog::left, this, &QWidget::show);
    dialog->show();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit ending(QStringLiteral("关闭主窗口"));
    QCoreApplication::exit(0);
}

} // namespace sub
