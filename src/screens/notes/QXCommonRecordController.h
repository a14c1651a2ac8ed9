#pragma once
#include "model/QXCommonModel.h"
#include "model/QXCommonRecordModel.h"

#include <QAbstractListModel>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableView;
class QXNoteListDelegate;
class QXScrollView;
class RichTextEditor;

// The rows of the backup list: one per record, named by its save time ("yyyy-MM-dd HH:mm"),
// the selected one marked. The roles are those of the note list, so the list delegate draws it.
class QXCommonRecordListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    QXCommonRecordModel::Records records;
    std::optional<std::int64_t> selectedStamp;
    void reset(QXCommonRecordModel::Records newRecords);
    void select(std::optional<std::int64_t> stamp);
};

// The backup sheet's content: the title "便签（<title>）备份记录", the note's backups newest first
// (at most 20 are kept), a read-only preview of the selected one and the restore button; a note
// without backups shows "暂无备份记录" and a disabled button.
// A common note's backup is its body: restoring puts it into the note as stored now, and nothing
// else: its title, privacy, pin, team, folder and pending state stay as they are, and no backup
// is written. A to-do or timeline list's backup is its title (`titleRecordBlock`).
class QXCommonRecordController : public QWidget {
public:
    explicit QXCommonRecordController(QWidget* parent = nullptr);
    ~QXCommonRecordController() override;

    // Called once with the restored note (as stored, after its update request completed).
    std::function<void(std::shared_ptr<QXCommonModel>)> commonRecordBlock;
    // Called when the sheet is to end (close or restore done).
    std::function<void()> endBlock;
    // Set for a to-do or timeline list, before setNote_id: a backup holds the list's title that
    // another device's write displaced. The preview shows that title, and restoring hands it
    // here (the screen renames the list, stored as a change to send) and ends the sheet.
    std::function<void(const std::string& noteId, const std::string& title)> titleRecordBlock;

    void setTitle(const std::string& title);
    // Stores the id and reads the note's backups; the newest is selected and previewed.
    void setNote_id(const std::string& noteId);
    const std::string& note_id() const { return note_id_; }

    // Shows these records (newest first) as the list; the first is selected and previewed.
    void setRecords(QXCommonRecordModel::Records records);
    const QXCommonRecordModel::Records& listArray() const { return model_->records; }
    std::shared_ptr<QXCommonRecordModel> recordModel() const;
    void selectRecord(int row);
    // Restores the selected backup once; a second press while it runs does nothing.
    void completeBtnEvent();
    void closeWindowEvent();

    QLabel* titleLab() const { return titleLab_; }
    QTableView* tableView() const { return table_; }
    RichTextEditor* textView() const { return textView_; }
    QPushButton* completeBtn() const { return completeBtn_; }
    QPushButton* closeBtn() const { return closeBtn_; }
    // "暂无备份记录", shown instead of the preview when the note has no backups.
    QLabel* emptyLab() const { return emptyLab_; }

private:
    void searchCommonRecordData();
    void preview();
    void finish();

    std::string note_id_;
    QXCommonRecordListModel* model_;
    QXNoteListDelegate* delegate_;
    QLabel* titleLab_;
    QXScrollView* scrollView_;
    QTableView* table_;
    RichTextEditor* textView_;
    QLabel* emptyLab_;
    QPushButton* completeBtn_;
    QPushButton* closeBtn_;
    bool restoring_ = false;
    bool ended_ = false;
};
