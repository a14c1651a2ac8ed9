#pragma once
#include "model/QXFolderModel.h"
#include "platform/ui/WindowController.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QModelIndex;
class QPushButton;
class QStandardItemModel;
class QTreeView;
class QXCommonAddWindowController;
class QXFolderCell;
class QXScrollView;

namespace qx::ui {
class Alert;
}

// The folder outline the note screens open from their folder button: the user's standing
// folders, two levels deep, newest first, under a header with "全部" and "添加". A folder with
// sub-folders opens and closes by its triangle; the folders the user closed stay closed at the
// next opening (the user default "QXFolderOutline CollapsedFolders", their ids), every other
// one shows its sub-folders. The folder filtering the opener's list is marked. It serves picking (a
// row, or "全部" for every note) and managing (add a folder; from a row's menu add a sub-folder,
// rename, delete with the notes, disband keeping them).
//
// folderBlock reports to the opener: ("全部", no folder), ("选择", the row's folder), and the
// finished changes ("删除", "解散", "重命名") with the folder. A change is reported only
// when it took effect; after every change the tree is read again from the table, so a folder
// the server no longer has is never left pickable. Rows and menus name folders by id.
class QXFolderController : public qx::ui::ViewController {
public:
    using FolderPtr = std::shared_ptr<QXFolderModel>;
    using FolderBlock = std::function<void(FolderPtr folder, const QString& title)>;
    static constexpr int kWidth = 260;
    static constexpr const char* kCollapsedKey = "QXFolderOutline CollapsedFolders";

    QXFolderController();
    ~QXFolderController() override;

    FolderBlock folderBlock;
    // The window its sheets and alerts are begun on (default: the window of its view). A
    // pop-over sets the note screen's window, which stays when the pop-over closes.
    void setSheetWindow(QWidget* window) { sheetWindow_ = window; }

    // Reads the tree from the folder table, shows it expanded but for the folders closed before.
    void loadFolderLocal();
    // The folder filtering the opener's list (empty: none, every note): its row is marked.
    void setMarkedFolderId(const std::string& folderId);
    const std::string& markedFolderId() const { return markedFolderId_; }
    // Opens or closes a top-level folder's sub-folders and remembers the choice.
    void setFolderExpanded(const std::string& folderId, bool expanded);
    bool isFolderExpanded(const std::string& folderId) const;
    // The header's "全部" or "添加".
    void folderHeaderEvent(const QString& title);
    // Carries out a row-menu title for the folder with this id.
    void folderEditFolder(const std::string& folderId, const QString& title);
    // Reports the folder with this id picked.
    void selectFolder(const std::string& folderId);
    // The row menu of the folder, popped up at the global position (not blocking).
    QMenu* popUpRowMenu(const std::string& folderId, const QPoint& globalPos);

    const std::vector<FolderPtr>& listArray() const { return listArray_; }
    QTreeView* outlineView() const { return outlineView_; }
    QStandardItemModel* model() const { return model_; }
    QPushButton* allButton() const { return allBtn_; }
    QPushButton* addButton() const { return addBtn_; }
    // The name sheet or the alert shown last (null before the first).
    QXCommonAddWindowController* nameSheet() const { return nameSheet_.get(); }
    qx::ui::Alert* alert() const { return alert_.get(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void askName(const QString& title, const QString& start,
                 std::function<void(const QString&)> done);
    void confirm(const QString& text, std::function<void()> done);
    void addFolder(const QString& name);
    void addSubFolder(const std::string& parentId, const QString& name);
    void renameFolder(const std::string& folderId, const QString& name);
    void deleteFolder(const std::string& folderId);
    void disbandFolder(const std::string& folderId);
    void report(const FolderPtr& folder, const QString& title);
    void resize();
    QModelIndex indexOfFolder(const std::string& folderId) const;
    void markRows();
    // Runs `block` on the main queue if this controller still lives then.
    std::function<void()> onMain(std::function<void()> block);

    QWidget* sheetWindow();

    std::vector<FolderPtr> listArray_;
    std::string markedFolderId_;
    QPointer<QWidget> sheetWindow_;
    QStandardItemModel* model_ = nullptr;
    QXFolderCell* cell_ = nullptr;
    QXScrollView* scrollView_ = nullptr;
    QTreeView* outlineView_ = nullptr;
    QPushButton* allBtn_ = nullptr;
    QPushButton* addBtn_ = nullptr;
    std::unique_ptr<QXCommonAddWindowController> nameSheet_;
    std::shared_ptr<qx::ui::Alert> alert_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
