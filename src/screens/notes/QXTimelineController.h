#pragma once
#include "screens/interfaces/QXScreenProtocols.h"
#include "screens/notes/QXAutosaveTimer.h"
#include "screens/notes/QXTypingJournal.h"
#include "screens/notes/QXDayChangeTimer.h"
#include "screens/notes/QXNoteListActions.h"
#include "screens/notes/QXTimelineItemSaver.h"

#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"

#include "sync/QXNoteRekeys.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class MonthCalendarView;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QTableView;
class QWidget;
class QXTextField;
class QXFolderPopover;
class QXNoteListColumn;
class QXCommonRecordWindowController;
class QXPrivacyCover;
class QXPromptWindowController;
class QXScrollView;
class QXShareModifyWindowController;
class QXTimelineItemDelegate;
class QXTimelineItemModel;
class RichTextEditor;

namespace qx::ui {
class Alert;
class Popover;
} // namespace qx::ui

// Tab 2 of the home window: the timeline notes. Three panes: the note list column, the open
// note's dated items (a model drawn by a delegate) under its title and add field, and the open
// item's editor under its date-and-reminder button.
//
// Edits: the editor's text is saved 5 s after the last key, and at once when the editor loses
// focus, another item or note is opened, a row action or reload comes, the screen closes, and
// on quit or logout (PendingEdits). A save applies only the text to the item as stored now; a
// calendar pick only the reminder. Reloads re-show what the editor holds: the text of the open
// item is replaced only when nothing is pending and the stored text changed elsewhere.
//
// Between saves the open item's text is journaled on disk within half a second of a key
// (QXTypingJournal); the journal a killed run left is applied when the screen is built,
// and the item that holds that typing is opened.
//
// A locked private note shows covers over the item list and the editor and reads no item.
class QXTimelineController : public QXTimelineControllerProtocol {
public:
    static constexpr auto kAutosaveInterval = std::chrono::seconds(5);
    static constexpr int kMaxLength = 2000;
    static constexpr int kImageCount = 9;
    static constexpr const char* kItemMenuTitle = "时间轴便签";
    static constexpr const char* kCopy = "复制";
    static constexpr const char* kDelete = "删除";
    // The refusals of an edit whose item or note is no longer stored.
    static constexpr const char* kNoteGoneMessage =
        "该便签已被删除，修改未保存（内容已复制到剪贴板）";
    static constexpr const char* kItemGoneMessage =
        "该事项已被删除，修改未保存（内容已复制到剪贴板）";

    QXTimelineController();
    ~QXTimelineController() override;

    QWidget* view() override;
    // Saves what is pending, reads the notes of the folder filter, keeps the open note (else
    // the first) and reloads its items. A hidden screen reads when it is shown.
    void searchTimelineData() override;
    // Reads the open note's items again, keeping the open item (else the first).
    void loadTimelineLocal();

    // The add field's Return: takes and clears the text at once, then adds it as an item.
    void textFieldEnterKeyPressed();
    // Saves the editor's text into the open item when an edit is pending.
    void textViewEditingDidComplete();
    // Opens the item with this id (a row click); a pending edit is saved first.
    void openItem(const std::string& chunkId);
    // Opens the note with this id, as a click in the list column does.
    void openNote(const std::string& noteId);
    // The open item's date-and-reminder button: presets and shows the calendar pop-over.
    void calendarEvent();
    // The calendar's result for the open item.
    void didSelectDate(std::optional<QDate> day, const std::string& remind_sms,
                       const std::string& remind_popup, QTime time);
    // The item row menu and its entries, by item id.
    std::unique_ptr<QMenu> itemMenu(const std::string& chunkId);
    void chooseItemEntry(const std::string& chunkId, const std::string& entry);
    // The delete after its confirmation.
    void deleteItem(const std::string& chunkId);
    // The folder pop-over's result.
    void folderResult(const std::string& parentFolderId, const std::string& folderId,
                      const std::string& folderName, const QString& title);

    // State, for the home window's tests and the gallery.
    const std::string& openNoteId() const { return openNoteId_; }
    const std::string& openItemId() const { return openItem_.chunk_id; }
    const std::vector<std::shared_ptr<QXTimelineModel>>& listArray() const { return listArray_; }
    bool hasPendingEdit() const { return autosave_.hasPendingChange(); }
    const std::optional<QXNoteListFolder>& folderModel() const { return folder_; }

    // Views.
    QSplitter* splitView() const { return splitView_; }
    QXNoteListColumn* menubarView() const { return menubarView_; }
    QLabel* titleLab() const { return titleLab_; }
    QWidget* addView() const { return addView_; }
    QXTextField* addTF() const { return addTF_; }
    QTableView* tableView() const { return tableView_; }
    QXTimelineItemModel* itemModel() const { return itemModel_; }
    QPushButton* remindBtn() const { return remindBtn_; }
    RichTextEditor* textView() const { return textView_; }
    QXPrivacyCover* privacyView() const { return privacyView_; }
    QWidget* leftPrivacyView() const { return leftPrivacyView_; }
    MonthCalendarView* calendarView() const { return calendarView_; }
    qx::ui::Popover* calendarPopover() const { return calendarPopover_.get(); }
    QXFolderPopover* folderPopover() const { return folderPopover_.get(); }
    QXShareModifyWindowController* shareSheet() const { return shareSheet_.get(); }
    // The history sheet opened last (the note's displaced titles), null before the first.
    QXCommonRecordWindowController* recordSheet() const { return recordSheet_.get(); }
    QXPromptWindowController* prompt() const { return prompt_.get(); }
    qx::ui::Alert* alert() const { return alert_.get(); }

private:
    class RootView;
    class Bridge;
    friend class RootView;

    void build();
    QWidget* buildMiddlePane();
    QWidget* buildRightPane();
    void wireColumn();
    void constrainPanes();
    void placeCovers();
    void viewWillGo();
    void viewShown();

    void searchFolderTimelineData();
    void menubarResult(const std::optional<QXNoteListRow>& note, int code);
    void folderEvent(QWidget* sender);
    void shareNote(const QXNoteListRow& note);
    void unlockNote(const QXNoteListRow& note, std::function<void()> then);

    // A note's create was answered (the screen's own, a save's or a push's): what the screen
    // holds of it (the open note, its list copy, the open item, the add field's line, a note
    // waiting for its password) follows its server id. The column follows its own rows.
    void noteRekeyed(const QXNoteRekey& rekey);
    // A row action changed this note: shows its stored state when it is the open one.
    void openNoteChanged(const std::string& noteId);
    std::shared_ptr<QXTimelineModel> openNote() const;
    bool openNoteLocked() const;
    void showItem(const std::shared_ptr<QXTimelineChunksModel>& item);
    void clearEditor();
    void refreshRemindTitle(const QXTimelineChunksModel& item);
    void updateTimelineChunkData();
    // What the journal writes: the open item's text while an edit is pending.
    std::optional<QXTypingJournal::Entry> journalEntry() const;
    // Applies the journal a killed run left and opens the item holding its typing.
    void recoverJournal();
    // A save found the open item gone: the typed text goes to the clipboard with a message,
    // and the screen reads what is stored.
    void refuseEditOfGone(const std::string& body);
    void itemSaved();
    void showItemMenu(const QPoint& position);
    // Scrolls the list so the item's row is in view.
    void showRow(const std::string& chunkId);
    // Puts the items added while the note is open at the top, newest first.
    void placeAddedOnTop(std::vector<std::shared_ptr<QXTimelineChunksModel>>& items);
    void confirmDelete(const std::string& chunkId);
    void showAlert(const std::string& message);
    void showLengthAlert();

    QPointer<QWidget> root_;
    QSplitter* splitView_ = nullptr;
    QXNoteListColumn* menubarView_ = nullptr;
    QLabel* titleLab_ = nullptr;
    QWidget* addView_ = nullptr;
    QXTextField* addTF_ = nullptr;
    // An item just added (stored, its create out or waiting): listed on top, in view.
    void showAdded(const std::shared_ptr<QXTimelineChunksModel>& item);
    // Its create answered (or was left for the push): the listed row follows the stored one.
    void itemAnswered(const std::shared_ptr<QXTimelineChunksModel>& item);
    // The add field as the open note needs it: read-only without a note or for a locked one.
    void addFieldFollowsOpenNote();
    QWidget* middlePane_ = nullptr;
    QWidget* rightPane_ = nullptr;
    QXScrollView* scrollView_ = nullptr;
    QTableView* tableView_ = nullptr;
    QXTimelineItemModel* itemModel_ = nullptr;
    QXTimelineItemDelegate* itemDelegate_ = nullptr;
    QPushButton* remindBtn_ = nullptr;
    RichTextEditor* textView_ = nullptr;
    QXPrivacyCover* privacyView_ = nullptr;
    QWidget* leftPrivacyView_ = nullptr;
    MonthCalendarView* calendarView_ = nullptr;

    std::shared_ptr<Bridge> bridge_;
    std::shared_ptr<QXNoteListActions> actions_;
    std::optional<QXNoteListFolder> folder_;
    std::vector<std::shared_ptr<QXTimelineModel>> listArray_;
    std::string openNoteId_;
    // Items added in the add field while this note stays open, by create time (which a create
    // answered since keeps), newest first: they stand at the top of the list, where the user
    // looks after Return, until another note is opened or their reminder is picked.
    std::string addedNoteId_;
    std::vector<std::int64_t> addedOnTop_;
    // The open item: its key, and the body the editor was last filled with or saved.
    QXTimelineItemSaver::Key openItem_;
    std::string shownBody_;
    bool loading_ = false;
    // Set while the screen is hidden (or read nothing yet): it reads its tables when shown.
    bool stale_ = true;
    QXAutosaveTimer autosave_;
    QXTypingJournal journal_;

    std::unique_ptr<qx::ui::Popover> calendarPopover_;
    std::unique_ptr<QXDayChangeTimer> dayChange_;
    std::unique_ptr<QXFolderPopover> folderPopover_;
    std::unique_ptr<QXShareModifyWindowController> shareSheet_;
    std::unique_ptr<QXCommonRecordWindowController> recordSheet_;
    std::shared_ptr<QXPromptWindowController> prompt_;
    std::unique_ptr<qx::ui::Alert> alert_;
    // Completions of requests hold this weakly: the screen may be gone when they come.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::shared_ptr<void> rekeys_;
};
