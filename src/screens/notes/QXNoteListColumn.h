#pragma once
#include "screens/notes/QXNoteListActions.h"
#include "screens/notes/QXNoteListModel.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QPushButton;
class QTableView;
class QXNoteListDelegate;
class QXScrollView;

// The list column at the left of a note screen: the folder button, the add button and the note
// rows (a model drawn by a delegate, no widget per row). It carries out the row menu through its
// kind's actions, keeps its rows in step with their results, and reports to its screen through
// `menubarBlock(note, code)`. Every row action names its note by id; the rows may be replaced by
// the screen at any time in between.
class QXNoteListColumn : public QWidget {
public:
    // The height of the home window's title bar, which lies over the top of its tabs.
    static constexpr int kTitleBarClearance = 24;
    enum Code { kOpen = 1, kMoved = 2, kShare = 101, kHistory = 102 };
    using MenubarBlock = std::function<void(const std::optional<QXNoteListRow>& note, int code)>;
    using FolderBlock = std::function<void(QWidget* sender)>;
    // Asks for a locked note's password, then calls `then` (only when it was right).
    using UnlockBlock = std::function<void(const QXNoteListRow& note, std::function<void()> then)>;

    // Without actions (null) the column only shows its rows and menus.
    QXNoteListColumn(QXNoteKind kind, std::shared_ptr<QXNoteListActions> actions,
                     QWidget* parent = nullptr);

    MenubarBlock menubarBlock;
    FolderBlock folderBlock;
    UnlockBlock unlockBlock;
    // Called before a row action changes or removes a note, so the screen saves the open note's
    // pending edits first (and never afterwards for a note that is gone).
    std::function<void(const std::string& noteId)> willChangeNote;
    // Called after a row action changed a listed note (its title, theme, privacy, team), with the
    // row as stored now: the screen shows the open note's new state at once.
    std::function<void(const QXNoteListRow& row)> rowDidChange;
    // Called once a note made with "+" is stored, listed and opened (reported with code 1 first):
    // the screen puts the keyboard into its editor or add field, so what is typed from the
    // name's Return on goes into the note at once.
    std::function<void(const std::string& noteId)> noteCreated;

    QXNoteListModel* model() const { return model_; }
    QTableView* tableView() const { return table_; }
    QPushButton* folderButton() const { return folderBtn_; }
    QPushButton* addButton() const { return addBtn_; }

    // The screen's list and open note, after each search of its own.
    void setListArray(std::vector<QXNoteListRow> rows);
    void setOpenedId(const std::string& noteId);
    // The folder filter (none: the kind's own text on the button).
    void setFolderModel(std::optional<QXNoteListFolder> folder);
    const std::optional<QXNoteListFolder>& folderModel() const { return folder_; }

    // The look of the row menus of the note screens' lists.
    static QString menuStyleSheet();
    // The row menu of the listed note, built from the note and the folder table as they are now;
    // null when the note is not listed.
    std::unique_ptr<QMenu> rowMenu(const std::string& noteId);
    // Carries out a menu entry for the listed note; an unlisted note or unknown entry does nothing.
    void chooseEntry(const std::string& noteId, const std::string& entry);
    void chooseTheme(const std::string& noteId, const std::string& theme);
    void chooseFolder(const std::string& noteId, const QXNoteListFolder& folder);
    // The flows behind the sheets, once the user has answered them.
    void renameNote(const std::string& noteId, const std::string& title);
    void deleteNote(const std::string& noteId);
    void addNote(const std::string& title);
    // The add button: asks for the name of the new note.
    void commonAddEvent();

private:
    void build();
    void selectionChanged();
    void showRowMenu(const QPoint& position);
    void carryOut(const std::string& noteId, const std::string& entry);
    // Asks "是否确认<entry>" ("删除", "退出团签") before the note is deleted or left.
    void confirmDelete(const QXNoteListRow& row, const std::string& entry);
    void askName(const QString& title, const QString& name, std::function<void(std::string)> then);
    QXNoteListActions::RowBlock replaceRow();
    // Shows the listed note as stored now: its row, and the screen's title when it is open.
    void showStored(const std::string& noteId);
    void placeRow(const QXNoteListRow& row, int index);
    void openCreated(const QXNoteListRow& row);
    // The create of a note made here was answered: its row as stored now (the re-key moved
    // the row to the server id already).
    void createAnswered(const QXNoteListRow& row);
    void selectOpened();
    void quietly(const std::function<void()>& change);
    // The id of the listed note `noteId` names now (a temporary id finds the re-keyed note);
    // empty when the note is not listed.
    std::string listedId(const std::string& noteId) const;

    QXNoteKind kind_;
    std::shared_ptr<QXNoteListActions> actions_;
    QXNoteListModel* model_;
    QXNoteListDelegate* delegate_;
    QXScrollView* scrollView_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* folderBtn_ = nullptr;
    QPushButton* addBtn_ = nullptr;
    std::optional<QXNoteListFolder> folder_;
    bool selecting_ = false;
    // The sheet shown now (name entry or confirmation), kept while it is up.
    std::shared_ptr<void> sheet_;
};
