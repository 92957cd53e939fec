// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/recordingsdialog.h"

#include "recording/capturesummary.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QThreadPool>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <vector>

namespace sub {
namespace {

// Lets the operator pick a recording from a folder and keeps its path for the caller. list()
// empties the rows and sends the reading of the files to a pool thread; the result comes back as a
// queued call on the windows' thread, where fill() makes the rows. A running number ties each
// result to its request. Every row carries its full path, which openSelected() takes before it
// accepts. The folder kept in the settings is read and written by static functions, which the
// dialog itself does not call.
enum Column { File, Started, Length };

// Cuts to whole seconds: 3725900 ms is 3725 s, shown as 1:02:05. The hours are not padded and do
// not wrap into days.
QString lengthText(std::chrono::milliseconds length)
{
    const qint64 s = length.count() / 1000;
    return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
}

// ~/.config/subconsole/windows.conf
QSettings settings() { return QSettings(QStringLiteral("subconsole"), QStringLiteral("windows")); }

} // namespace

RecordingsDialog::RecordingsDialog(const QString& folder, QWidget* parent, const QString& recordingNow)
    : QDialog(parent), recordingNow_(recordingNow), where_(new QLabel), recordings_(new QTreeWidget)
{
    setObjectName("recordingsDialog");
    setWindowTitle(QStringLiteral("打开记录"));
    resize(560, 420);

    where_->setObjectName("recordingsFolder");
    where_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* change = new QPushButton(QStringLiteral("更换文件夹…"));
    change->setObjectName("changeFolder");
    connect(change, &QPushButton::clicked, this, &RecordingsDialog::chooseFolder);
    auto* top = new QHBoxLayout;
    top->addWidget(where_, 1);
    top->addWidget(change);

    recordings_->setObjectName("recordings");
    recordings_->setAccessibleName(QStringLiteral("记录"));
    recordings_->setHeaderLabels({QStringLiteral("记录"), QStringLiteral("开始时间"), QStringLiteral("时长")});
    recordings_->setRootIsDecorated(false);
    // The rows stay as fill() appends them, in the order recordingsIn() sorted them.
    recordings_->setSortingEnabled(false);
    recordings_->header()->setSectionResizeMode(File, QHeaderView::Stretch);
    connect(recordings_, &QTreeWidget::itemActivated, this, &RecordingsDialog::openSelected);

    auto* buttons = new QDialogButtonBox;
    QPushButton* open = buttons->addButton(QStringLiteral("打开"), QDialogButtonBox::AcceptRole);
    open->setObjectName("openChosen");
    open->setDefault(true);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole)->setObjectName("cancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &RecordingsDialog::openSelected);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(recordings_);
    layout->addWidget(buttons);
    list(folder);
}

// What a row is made from: the absolute path and the summary, whose start time may be absent.
struct RecordingsDialog::Recording {
    QString file;
    CaptureSummary summary;
};

// Runs on a pool thread, so it is static and touches no member or widget. A file that gives no
// summary is left out.
std::vector<RecordingsDialog::Recording> RecordingsDialog::recordingsIn(const QString& folder)
{
    std::vector<Recording> found;
    for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("dive-*.raw")}, QDir::Files | QDir::Readable))
        if (const auto summary = summarizeCapture(info.absoluteFilePath().toStdString()))
            found.push_back({info.absoluteFilePath(), *summary});
    // The newest first: the dive just made is the one most often looked at again.
    std::stable_sort(found.begin(), found.end(), [](const Recording& a, const Recording& b) {
        // A recording without a start time counts as the clock's epoch and so comes after those of
        // later date; equal times keep the order of the directory listing.
        return a.summary.started.value_or(WallTime{}) > b.summary.started.value_or(WallTime{});
    });
    return found;
}

void RecordingsDialog::list(const QString& folder)
{
    folder_ = folder;
    where_->setText(QDir::toNativeSeparators(folder));
    recordings_->clear();
    // The folder may be on a slow stick or a share, and the windows' thread also ticks the
    // run: the files are read on a thread of the pool, and the rows come back here.
    const unsigned listing = ++listing_;
    // The dialog may be closed and deleted while the files are read, so the task holds a QPointer
    // and not `this`; it is tested only back on the windows' thread.
    QThreadPool::globalInstance()->start([folder, listing, self = QPointer<RecordingsDialog>(this)] {
        std::vector<Recording> found = recordingsIn(folder);
        // qApp is the receiver because it outlives the dialog, and the queued call runs on its
        // thread, the one where widgets may be touched.
        QMetaObject::invokeMethod(
            qApp,
            [self, listing, found = std::move(found)] {
                if (self && self->listing_ == listing) self->fill(found);
            },
            Qt::QueuedConnection);
    });
}

void RecordingsDialog::fill(const std::vector<Recording>& found)
{
    for (const Recording& recording : found) {
        auto* item = new QTreeWidgetItem(recordings_);
        item->setText(File, QFileInfo(recording.file).fileName());
        // The cell shows the file name only; the full path goes along as data for openSelected().
        item->setData(File, Qt::UserRole, recording.file);
        if (recording.summary.started) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(recording.summary.started->time_since_epoch());
            item->setText(Started, QDateTime::fromMSecsSinceEpoch(ms.count()).toString("yyyy-MM-dd HH:mm:ss"));
        }
        item->setText(Length, lengthText(recording.summary.length));
        item->setTextAlignment(Length, Qt::AlignRight | Qt::AlignVCenter);
        // Compared as QFileInfo and not as strings, so a relative path still matches the absolute
        // one of the row.
        if (!recordingNow_.isEmpty() && QFileInfo(recording.file) == QFileInfo(recordingNow_)) {
            // Puts the words before the length set above, so it has to come after it.
            item->setText(Length, QStringLiteral("正在记录 ") + item->text(Length));
            for (int column = 0; column < recordings_->columnCount(); ++column) {
                QFont font = item->font(column);
                font.setBold(true);
                item->setFont(column, font);
            }
        }
    }
    recordings_->resizeColumnToContents(Started);
    // The newest recording is selected, so "打开" works at once. An empty folder leaves no current
    // item, and openSelected() then does nothing.
    if (recordings_->topLevelItemCount() > 0) recordings_->setCurrentItem(recordings_->topLevelItem(0));
}

void RecordingsDialog::chooseFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("记录所在的文件夹"), folder_);
    // A cancelled folder dialog returns an empty string, and the present list stays.
    if (!folder.isEmpty()) list(folder);
}

void RecordingsDialog::openSelected()
{
    const QTreeWidgetItem* item = recordings_->currentItem();
    if (!item) return;
    // Set before accept(), since the caller reads chosenFile() once the dialog has closed.
    chosen_ = item->data(File, Qt::UserRole).toString();
    accept();
}

QString RecordingsDialog::lastFolder() { return settings().value(QStringLiteral("recordings/folder")).toString(); }

void RecordingsDialog::rememberFolder(const QString& folder) { settings().setValue(QStringLiteral("recordings/folder"), folder); }

} // namespace sub
