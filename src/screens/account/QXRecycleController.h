#pragma once
#include "model/QXRecycleModel.h"
#include "platform/ui/WindowController.h"

#include <QAbstractListModel>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QPushButton;
class QTableView;
class QXPromptWindowController;
class QXRecycleCell;
class QXScrollView;

// The rows of the recycle bin: the records of one note kind, newest deletion first.
class QXRecycleListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setRecords(std::vector<std::shared_ptr<QXRecycleModel>> records);
    const std::vector<std::shared_ptr<QXRecycleModel>>& records() const { return records_; }
    // Row of the record with this note id, -1 when not listed.
    int rowOfNote(const std::string& noteId) const;
    void removeNote(const std::string& noteId);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<std::shared_ptr<QXRecycleModel>> records_;
};

// The recycle bin's content: three kind tabs over the list of deleted notes. A right click on
// a row offers "恢复" (the note comes back as a local note, reported with code 2) and "删除"
// (after a confirmation, the record goes for good). Rows are named by their note id, so a list
// reloaded under an open menu or prompt never acts on another note.
class QXRecycleController : public qx::ui::ViewController {
public:
    static constexpr int kCommonTag = 101, kTodoTag = 102, kTimelineTag = 103;
    // The toast when a restore could not be written (the row stays).
    static constexpr const char* kRestoreFailedMessage = "恢复失败，请重试";

    QXRecycleController();
    ~QXRecycleController() override;

    std::function<void(std::int64_t)> recycleBlock;

    // Selects the tab with the tag and loads its list (a tab already selected reloads).
    void classifyBtnEvent(int tag);
    int selectedTag() const { return selectedTag_; }
    void loadRecycleCommon() { loadType("common_note"); }
    void loadRecycleTodo() { loadType("todo_note"); }
    void loadRecycleTimeline() { loadType("timeline_note"); }

    // Carries out a row-menu title ("恢复", "删除") for the note.
    void recycleMouseRecycleModel(const std::string& noteId, const QString& title);
    // The row menu of the note, shown at the global position (not blocking).
    QMenu* popUpRowMenu(const std::string& noteId, const QPoint& globalPos);

    QXRecycleListModel* listModel() const { return model_; }
    QTableView* tableView() const { return tableView_; }
    QPushButton* tabButton(int tag) const;
    QXPromptWindowController* prompt() const { return prompt_.get(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void loadType(const std::string& noteType);
    void confirmDelete(const std::string& noteId, const QString& title);
    void restore(const std::string& noteId);
    void styleTabs();

    QXRecycleListModel* model_ = nullptr;
    QXRecycleCell* cell_ = nullptr;
    QXScrollView* scrollView_ = nullptr;
    QTableView* tableView_ = nullptr;
    std::vector<QPushButton*> tabs_;
    int selectedTag_ = kCommonTag;
    std::unique_ptr<QXPromptWindowController> prompt_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
