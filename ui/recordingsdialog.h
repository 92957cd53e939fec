// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

class QLabel;
class QTreeWidget;

namespace sub {

// "打开记录": the recorded dives (dive-*.raw) of a folder, each with the time its run started and
// its length, the newest first; "更换文件夹…" looks in another folder. A file dialog cannot show
// those two columns, hence a list of our own. The dive being recorded now, when it is among them,
// says so ("正在记录") and stands out.
class RecordingsDialog final : public QDialog {
    Q_OBJECT
public:
    // `recordingNow`: the capture this run writes, if it records.
    explicit RecordingsDialog(const QString& folder, QWidget* parent = nullptr, const QString& recordingNow = {});

    // The folder shown now, and the capture chosen (after accept()).
    QString folder() const { return folder_; }
    QString chosenFile() const { return chosen_; }

    // The folder the windows last opened a recording from (a setting of the console's own
    // windows, under the user's configuration); empty when none was.
    static QString lastFolder();
    static void rememberFolder(const QString& folder);

private:
    struct Recording;
    // The raw captures of a folder, the newest first; reads the files.
    static std::vector<Recording> recordingsIn(const QString& folder);
    // Empties the list and fills it, once the folder is read, off this thread.
    void list(const QString& folder);
    void fill(const std::vector<Recording>& found);
    void chooseFolder();
    void openSelected();

    QString folder_, chosen_, recordingNow_;
    unsigned listing_ = 0; // the listing whose rows the list waits for
    QLabel* where_;
    QTreeWidget* recordings_;
};

} // namespace sub
