#pragma once
#include "model/QXFolderModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "screens/interfaces/QXScreenProtocols.h"
#include "screens/notes/QXDayChangeTimer.h"
#include "screens/notes/QXTypingJournal.h"
#include "screens/notes/editor/RichTextEditorDelegate.h"
#include "screens/todo/QXTodoCompletion.h"
#include "screens/todo/QXTodoLoader.h"

#include "sync/QXNoteRekeys.h"

#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QTableView;
class QWidget;
class QXFolderPopover;
class QXPrivacyCover;
class QXCommonRecordWindowController;
class QXScrollView;
class QXPromptWindowController;
class QXShareModifyWindowController;
class QXTodoAddField;
class QXTodoChunksDelegate;
class QXTodoChunksTableModel;
class QXTodoMenubarView;
class QXTodoRepeatButton;
class QXTodoRepeatPopover;
class RichTextEditor;
namespace qx::ui {
class Alert;
}

// The to-do tab of the home window: the to-do list column with its smart lists on the left, the
// open note's title, add field and item table in the middle, the item editor on the right.
//
// Loading (notes, items, smart lists) runs through QXTodoLoader off the main thread; its
// results replace `chunksArray`, `listArray` and `chunkModel` on the main thread, and only the
// latest load applies. Finishing and giving up run through QXTodoCompletion, the repeat rule
// through QXTodoRepeatPopover. Every item change is sent through QXTodoRequestModel, which
// stores it first and keeps it pending when the server cannot be reached.
//
// The editor's typing is saved 5 s after the last change (dispatch clock), and at once before
// anything refills the editor or leaves the item: another row, the check button, a reload, a
// list column action, the repeat editor, focus loss, closing, quitting and logging out
// (qx::ui::PendingEdits). Filling the editor from code is never an edit. Between saves the
// editor's body is journaled on disk within half a second of a key (QXTypingJournal); the
// journal a killed run left is applied when the screen is built (QXTodoTypingRecovery), and
// the item that holds that typing is opened.
//
// A locked private note (privacy "on", not unlocked in this run) shows nothing of itself: no
// rows, an empty editor, the add field disabled, covers over both; the account password
// unlocks it for the run. Main thread only.
class QXTodoController : public QXTodoControllerProtocol,
                         public RichTextEditorTextDelegate,
                         public RichTextEditorDelegate {
public:
    using NotePtr = std::shared_ptr<QXTodoModel>;
    using ItemPtr = std::shared_ptr<QXTodoChunksModel>;
    using RowPtr = QXTodoLoader::RowPtr;
    using FolderPtr = std::shared_ptr<QXFolderModel>;
    static constexpr double kAutosaveSeconds = 5.0;
    static constexpr int kMaxLength = 2000;
    // The refusals of an edit or an add whose note or item is no longer stored.
    static constexpr const char* kNoteGoneMessage =
        "该便签已被删除，修改未保存（内容已复制到剪贴板）";
    static constexpr const char* kItemGoneMessage =
        "该事项已被删除，修改未保存（内容已复制到剪贴板）";
    static constexpr const char* kAddToGoneMessage = "该便签已被删除，无法添加事项";

    QXTodoController();
    ~QXTodoController() override;

    // --- QXTodoControllerProtocol
    QWidget* view() override;
    // Reloads the note list (folder filter or all notes), re-selects the open note, then loads
    // its items.
    void searchTodoData() override;

    // Reloads the items of the open note or smart list; `completion` runs after they show.
    void loadTodoLocalCompleteBlock(std::function<void()> completion = {});

    // --- state (for the tests and the gallery)
    const std::vector<NotePtr>& listArray() const { return listArray_; }
    const NotePtr& todoModel() const { return todoModel_; }
    const FolderPtr& folderModel() const { return folderModel_; }
    // The table's rows (what each shows); the open item's full record is chunkModel.
    const std::vector<RowPtr>& chunksArray() const;
    const ItemPtr& chunkModel() const { return chunkModel_; }
    // Seconds on the dispatch clock of the last unsaved change; 0 when nothing is pending.
    double lastTextChangeTime() const { return lastTextChangeTime_; }
    bool isSmartList() const;
    bool isLocked() const;
    // True from a load's start until its result (or a newer load's) has been applied.
    bool isLoading() const { return loadingNotes_ || loadingItems_; }

    QXTodoMenubarView* menubarView() const { return menubarView_; }
    QSplitter* splitView() const { return splitView_; }
    QLabel* titleLab() const { return titleLab_; }
    QWidget* titleView() const { return titleView_; }
    QWidget* addView() const { return addView_; }
    QXTodoAddField* addTF() const { return addTF_; }
    QTableView* tableView() const { return tableView_; }
    QXTodoChunksTableModel* chunksModel() const { return chunksModel_; }
    RichTextEditor* textView() const { return textView_; }
    QLabel* timeLab() const { return timeLab_; }
    QXTodoRepeatButton* repeatBtn() const { return repeatBtn_; }
    QXPrivacyCover* privacyView() const { return privacyView_; }
    QWidget* leftPrivacyView() const { return leftPrivacyView_; }
    QXTodoRepeatPopover& repeatPopover();
    QXFolderPopover* folderPopover() const { return folderPopover_.get(); }
    QXShareModifyWindowController* shareSheet() const { return shareSheet_.get(); }
    // The history sheet opened last (the note's displaced titles), null before the first.
    QXCommonRecordWindowController* recordSheet() const { return recordSheet_.get(); }
    qx::ui::Alert* alert() const { return alert_.get(); }
    // The delete confirmation shown last.
    QXPromptWindowController* prompt() const { return prompt_.get(); }
    QXTodoCompletion& completion() { return completion_; }

    // --- the list column's and the folder pop-over's blocks
    void todoMenubarEvent(const NotePtr& note, int code);
    void todoFolderEvent(QWidget* sender);
    // A note made with "+" opens at once, with the caret in the add field.
    void todoCreated(const NotePtr& note);
    // A listed note changed (rename, colour, privacy): the open one's title and covers follow.
    void todoChanged(const NotePtr& note);
    void folderChosen(const FolderPtr& folder, const QString& title);

    // --- the item table: row actions by chunk id
    void tableViewSelectionDidChange(int row);
    // The check button of a row.
    void todoDoneEvent(const std::string& chunkId);
    // A row menu's entries for the item ("复制", "置顶"/"取消置顶", "放弃", "取消放弃", "删除").
    static std::vector<std::string> menuEntries(const QXTodoChunksModel& item);
    // The row menu "待办便签" of the listed item (null when it is not listed).
    std::unique_ptr<QMenu> itemMenu(const std::string& chunkId);
    // Carries out a menu entry for the listed item; "删除" asks first (deleteItem answers it).
    void todoMenubarItemEvent(const std::string& chunkId, const std::string& entry);
    void setPinned(const std::string& chunkId, bool pinned);
    void deleteItem(const std::string& chunkId);
    // The add field's Return: takes and clears the field, then adds its text as a new item.
    // Keeps the text when the add is refused (too many open items, the note is gone).
    void textFieldEnterKeyPressed();
    // False (with an alert) when the item cannot be added: to the open note, or to another.
    bool addItem(const std::string& text);
    bool addItemTo(const NotePtr& note, const std::string& text);
    // An added item as stored now (pending, or re-keyed by its create's answer): listed where
    // its pending row stood, the first item of an empty note opened.
    void showAddedItem(const std::string& temporaryId, const ItemPtr& made);
    // The split view's limits for a divider position (divider 0: 150-280, 1: 350-630).
    static int constrainSplitPosition(int divider, int proposed);

    // --- the editor
    // Shows the item in the editor (null clears it); saves what is pending for the item shown
    // before. Never reported as an edit.
    void setupTodoChunkTextViewDataChunkModel(const ItemPtr& item);
    // Saves the pending change of the item shown, if any.
    void textViewEditingDidComplete();
    void todoRepeatEvent();
    // The date line of an item: " 创建:MM-dd " for an open one, "开始:...   完成:... " or
    // "开始:...   放弃:... " for a finished one (another year with its year).
    static std::string timeText(const QXTodoChunksModel& item);
    void privacyEvent(const std::string& typed);
    // After the password unlocked the open note: the keys typed next go into it.
    void focusUnlockedNote();
    // A row-menu entry chosen on a locked note: the note opens under its cover, and `then`
    // runs once the password given there was right.
    void unlockNote(const std::string& noteId, std::function<void()> then);

    // RichTextEditorTextDelegate / RichTextEditorDelegate
    void textDidChange(RichTextEditor* editor) override;
    void selectionForEditor(RichTextEditor*, RTERange, bool, bool, bool, bool,
                            std::optional<QColor>, std::optional<QColor>) override {}
    void textViewDidResignFirstResponder(RichTextEditor* editor) override;

    // Stores the pending typing now (closing, quitting, logging out).
    void storePendingEditsLocally();

private:
    struct Pending;
    void setupSubViews();
    void viewWillGo();
    QWidget* buildMiddle(QWidget* parent);
    QWidget* buildRight(QWidget* parent);
    // A note's create was answered (the screen's own, a push's): what the screen holds of it
    // (the open note, its list copy, the open item, the editor's item, typing held for an
    // item) follows its server id. The column follows its own rows.
    void noteRekeyed(const QXNoteRekey& rekey);
    void applyNotes(std::vector<NotePtr> notes);
    void applyItems(std::vector<RowPtr> rows, const std::function<void()>& completion);
    void refreshHeader();
    void refreshCovers();
    void openItemAt(int row);
    void highlightOpen();
    // The full record of a listed item (the open one as held, another read by key); nullptr
    // when it is not listed or no longer stored.
    ItemPtr listedItem(const std::string& chunkId) const;
    ItemPtr recordOf(const RowPtr& row) const;
    void updateTodoChunkData();
    // Saves typed text of an item: onto its row as stored, or as a copy beside it when the row
    // took another text than `base` meanwhile. `shown`: the editor holds the item.
    void saveTyping(const ItemPtr& item, const std::string& body, const std::string& base,
                    bool shown);
    // The item's row as stored now, found again after a create re-keyed its note or, for an
    // item read while its own create was out, the item itself (its create time stays): `item`
    // takes the ids it is stored under. Null when it is gone.
    static ItemPtr storedRecordOf(QXTodoChunksModel& item);
    // The create of the item shown or open answered: they hold its server id from now on.
    void followCreatedItem(const std::string& temporaryId, const QXTodoChunksModel& made);
    bool isBeingDeleted(const ItemPtr& item) const;
    // Takes the typing of an item being deleted out of the editor before it is refilled.
    void holdTypingOfDeletedItem();
    // The delete of the item failed: its typing, held or still in the editor, is saved now.
    void saveTypingAfterFailedDelete(const std::string& chunkId);
    // The typing of an item whose delete has no answer yet (held, or in the editor) goes onto
    // its stored row, pending and unsent: closing, quitting, a logout.
    void storeTypingOfItemBeingDeleted(const std::string& chunkId);
    // The item leaves the table (its delete went through or is cut off); the first row opens
    // when it was open.
    void leaveListedItem(const QXTodoChunksModel& item);
    void scheduleSave();
    // What the journal writes: the editor's item and body while an edit is pending.
    std::optional<QXTypingJournal::Entry> journalEntry() const;
    // Applies the journal a killed run left and opens the item holding its typing.
    void recoverJournal();
    void showItemMenu(int row, const QPoint& globalPos);
    void confirmDelete(const ItemPtr& item);
    void afterCompletion();
    void showAlert(const char* message);
    // The note is stored and not deleted.
    static bool noteIsStored(const std::string& noteId);
    void refuseEditOfGone(const std::string& noteId, const std::string& body);
    // A save found the item's row holding another text than the one the typing started from:
    // the typed body is kept as a conflict copy beside it, and the screen reloads.
    void keepTypingBeside(const QXTodoChunksModel& stored, const std::string& body, bool shown);

    QPointer<QWidget> view_;
    QXTodoMenubarView* menubarView_ = nullptr;
    QSplitter* splitView_ = nullptr;
    QWidget* titleView_ = nullptr;
    QLabel* titleLab_ = nullptr;
    QWidget* addView_ = nullptr;
    QXTodoAddField* addTF_ = nullptr;
    QXScrollView* scrollView_ = nullptr;
    QTableView* tableView_ = nullptr;
    QXTodoChunksTableModel* chunksModel_ = nullptr;
    QXTodoChunksDelegate* chunksDelegate_ = nullptr;
    QWidget* leftPrivacyView_ = nullptr;
    RichTextEditor* textView_ = nullptr;
    QLabel* timeLab_ = nullptr;
    QXTodoRepeatButton* repeatBtn_ = nullptr;
    QXPrivacyCover* privacyView_ = nullptr;

    std::vector<NotePtr> listArray_;
    NotePtr todoModel_;
    FolderPtr folderModel_;
    ItemPtr chunkModel_;
    // The item whose body the editor holds (saves go to its row).
    ItemPtr editorItem_;
    // The body the editor was filled with or saved last.
    std::string editorBody_;
    double lastTextChangeTime_ = 0;
    std::uint64_t timerGeneration_ = 0;
    bool filling_ = false;
    bool loadingNotes_ = false;
    bool loadingItems_ = false;
    bool selecting_ = false;
    // The items whose delete is on its way: their typing is neither saved nor dropped
    // meanwhile.
    std::set<std::string> deletingChunkIds_;
    // Typing of an item being deleted that the editor no longer shows (another row was
    // opened), by chunk id: saved if the delete fails, dropped once the item is gone.
    struct HeldTyping {
        ItemPtr item;
        std::string body;
        // The body the editor was filled with or saved last (the typing's base).
        std::string base;
    };
    std::map<std::string, HeldTyping> heldTyping_;

    QXTodoLoader loader_;
    QXTodoCompletion completion_;
    std::unique_ptr<QXTodoRepeatPopover> repeatPopover_;
    std::unique_ptr<QXFolderPopover> folderPopover_;
    std::unique_ptr<QXShareModifyWindowController> shareSheet_;
    std::unique_ptr<QXCommonRecordWindowController> recordSheet_;
    std::shared_ptr<QXPromptWindowController> prompt_;
    std::unique_ptr<qx::ui::Alert> alert_;
    std::unique_ptr<QXDayChangeTimer> dayChange_;
    std::shared_ptr<Pending> pending_;
    QXTypingJournal journal_{QXTypingJournal::Editor::Todo, [this] { return journalEntry(); }};
    // Blocks posted to the main queue check it: a closed screen is not touched.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<void> rekeys_;
};
