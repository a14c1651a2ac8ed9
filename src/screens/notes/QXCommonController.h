#pragma once
#include "platform/ui/WindowController.h"
#include "screens/interfaces/QXScreenProtocols.h"
#include "screens/notes/QXAutosaveTimer.h"
#include "screens/notes/QXTypingJournal.h"
#include "screens/notes/QXCommonNoteSaver.h"
#include "screens/notes/QXCommonToolbar.h"
#include "screens/notes/QXNoteListActions.h"
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXPrivacyCover.h"
#include "screens/notes/editor/RichTextEditor.h"
#include "sync/QXNoteRekeys.h"

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QSplitter>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QXCommonModel;
class QXCommonRecordWindowController;
class QXFolderModel;
class QXFolderPopover;
class QXShareModifyWindowController;
namespace qx::ui {
class Alert;
}

// The common notes screen, the home window's first tab: a split view with the note list column
// at the left and, at the right, the open note's title bar, the formatting toolbar and the
// rich-text editor (with the overlay scroller), covered while a private note is locked.
//
// It lists all live notes or those of one folder, shows the open note (title, date, cover,
// length limit), and saves what the user typed 20 s after the last change, at once when
// another note is opened, a row action changes the open note, the editor loses focus or is
// hidden (another tab, the window closing), and before every re-query (a refresh, the tab
// button, a team join). Between saves the editor's body is journaled on disk within half a
// second of a key (QXTypingJournal), and a journal a killed run left is applied at start. A
// re-query never replaces what the editor holds: the open note is shown again only when the stored
// body differs from it, keeping the caret. At logout and quit (PendingEdits) the typing is stored
// locally, marked for the next push, without a request. Saves apply only the body to the note as
// stored now and keep a backup (20 per note). A note created on the server while open (its
// temporary id replaced) is saved and journaled under its server id; typing whose note is gone
// (deleted on another device) is kept as a new note, opened, with a message (QXGoneNoteKeeper).
//
// A locked private note shows nothing of itself: the editor is empty, read-only and takes no
// focus; the title of an untitled one is "未命名". Main thread only.
class QXCommonController : public qx::ui::ViewController,
                           public QXCommonControllerProtocol,
                           public RichTextEditorDelegate,
                           public RichTextEditorTextDelegate {
public:
    static constexpr int kSplitMin = 200, kSplitMax = 280;
    // Rows read before the first paint (more than a window shows); the rest follow.
    static constexpr int kFirstPage = 60;
    static constexpr auto kAutosaveInterval = std::chrono::seconds(20);

    QXCommonController();
    ~QXCommonController() override;

    // QXCommonControllerProtocol.
    QWidget* view() override { return ViewController::view(); }
    void searchCommonData() override;

    // Shows the stored note with this id (empty or unknown: the empty state).
    void setupCommonTextViewDataCommonModel(const std::string& noteId);
    // Saves a pending change now (nothing when none is pending).
    void textViewEditingDidComplete();
    // Stores a pending change in the local table only, marked for the next push.
    void storePendingEditsLocally();

    // The column's report and the folder button.
    void commonMenubarBlock(const std::optional<QXNoteListRow>& note, int code);
    void commonFolderBlock(QWidget* sender);
    // A folder outline's report ("全部", "选择", "删除", "解散", "重命名").
    void commonFolderPopoverBlock(const std::shared_ptr<QXFolderModel>& folder,
                                  const QString& title);

    // Toolbar actions.
    void boldButtonEvent();
    void underlineButtonEvent();
    void increaseButtonEvent();
    void decreaseButtonEvent();
    void fontColorChanged(const QColor& color);
    void fontBackColorChanged(const QColor& color);

    // State and outlets, for the home window's tests and the screen's own.
    const std::string& openNoteId() const { return openId_; }
    const std::optional<QXNoteListFolder>& folderModel() const { return folder_; }
    void setFolderModel(std::optional<QXNoteListFolder> folder) { folder_ = std::move(folder); }
    bool hasPendingChange() const { return autosave_.hasPendingChange(); }
    QXNoteListColumn* menubarView() const { return menubarView_; }
    QSplitter* splitView() const { return splitView_; }
    QWidget* titleView() const { return titleView_; }
    QLabel* titleLab() const { return titleLab_; }
    QLabel* subTitleLab() const { return subTitleLab_; }
    RichTextEditor* textView() const { return textView_; }
    QXCommonToolbar* toolbar() const { return toolbar_; }
    // The toolbar and the editor together: shown only while a note is open.
    QWidget* editingView() const { return editingView_; }
    QXPrivacyCover* privacyView() const { return privacyView_; }
    QXCommonRecordWindowController* recordWindowController() const { return recordSheet_.get(); }
    QXShareModifyWindowController* shareWindowController() const { return shareSheet_.get(); }
    QXFolderPopover* folderPopover() const { return folderPopover_.get(); }
    // The message shown last (typing of a gone note kept as a new note), while it is kept.
    qx::ui::Alert* alert() const { return alert_.get(); }

    // RichTextEditorDelegate and RichTextEditorTextDelegate.
    void selectionForEditor(RichTextEditor* editor, RTERange changedTo, bool isBold, bool isItalic,
                            bool isUnderline, bool isInBulletedList,
                            std::optional<QColor> textBackgroundColor,
                            std::optional<QColor> textColor) override;
    void textViewDidResignFirstResponder(RichTextEditor* editor) override;
    void textDidChange(RichTextEditor* editor) override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    // Held weakly by timers, requests and callbacks: the controller may be gone when they run.
    struct Anchor {
        QXCommonController* controller = nullptr;
    };
    class EditsHolder;
    void setupSubViews();
    QWidget* buildEditorPane(QWidget* parent);
    void saveCommonDataCommonModel();
    void keepUnreadableBody();
    std::optional<QXTypingJournal::Entry> journalEntry() const;
    // Stores what the editor holds: sent (the autosave) or only marked for the next push.
    void storeBody(bool send);
    void bodyStored(const std::string& noteId, const std::string& body,
                    QXCommonNoteSaver::Outcome outcome);
    // A note's create was answered (by the screen's own request or a push): what the screen
    // holds of it (the open note, a note waiting for its password) follows its server id.
    void noteRekeyed(const QXNoteRekey& rekey);
    void keepTypingOfGoneNote(const std::string& noteId, const std::string& body);
    void relist();
    void showAlert(const char* message);
    void renameUntitledRow();
    void showList(std::vector<QXNoteListRow> rows);
    void showTitle(const QXCommonModel& note);
    void showBody(const QXCommonModel& note, bool sameNote);
    void showEmpty();
    void lockEditor(bool locked);
    void applyLengthLimit(const QXCommonModel& note);
    void willChangeNote(const std::string& noteId);
    void openNoteChanged(const std::string& noteId);
    void focusNewNote(const std::string& noteId);
    static void setupEditor(RichTextEditor& editor);
    void askPassword(const QXNoteListRow& note, std::function<void()> then);
    void noteUnlocked(const std::string& noteId);
    void openRecords(const QXNoteListRow& note);
    void openShare(const QXNoteListRow& note);

    std::shared_ptr<Anchor> anchor_;
    std::shared_ptr<void> rekeys_;
    std::shared_ptr<EditsHolder> editsHolder_;
    QXAutosaveTimer autosave_;
    // The editor's body on disk within half a second of a key, until the note is saved.
    QXTypingJournal journal_;
    std::optional<QXNoteListFolder> folder_;
    // Counts the list reads, so the rest of the first page is not shown over a later search.
    std::uint64_t listGeneration_ = 0;
    // The open note: its id, and the body the editor was last loaded with or saved.
    std::string openId_;
    std::string shownBody_;
    // The open note's privacy as shown: the journal records it, and a new note keeping the
    // typing of the note once it is gone takes it.
    std::string openPrivacy_;
    bool editorHoldsNote_ = false;
    // The open note's stored body could not be read (the editor shows it empty).
    bool bodyUnreadable_ = false;

    QPointer<QSplitter> splitView_;
    QPointer<QXNoteListColumn> menubarView_;
    QPointer<QWidget> titleView_;
    QPointer<QLabel> titleLab_;
    QPointer<QLabel> subTitleLab_;
    QPointer<QWidget> editingView_;
    QPointer<QXCommonToolbar> toolbar_;
    QPointer<RichTextEditor> textView_;
    QPointer<QXPrivacyCover> privacyView_;
    std::unique_ptr<QXCommonRecordWindowController> recordSheet_;
    std::unique_ptr<QXShareModifyWindowController> shareSheet_;
    std::unique_ptr<QXFolderPopover> folderPopover_;
    std::unique_ptr<qx::ui::Alert> alert_;
};
