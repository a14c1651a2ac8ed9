/*
 * Runs a three-pane screen: the note column, the open note's items and the editor of one item.
 * openNoteId_ ties the panes together: searchTimelineData() reads the list and settles which note
 * is open, openNote() and menubarResult() change it, and loadTimelineLocal() is then called to
 * refresh the rest. Searching, switching notes and tearing down call autosave_.saveNow() first, so
 * pending typing is stored while its note and editor are still in place. Blocks given to the
 * column, the cover and the folder popover check alive_ before they use the controller.
 */
#include "screens/notes/QXTimelineControllerBridge.h"

#include "model/QXFolderNoteModel.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Popover.h"
#include "screens/account/QXFolderPopover.h"
#include "screens/account/QXShareModifyWindowController.h"
#include "screens/notes/MonthCalendarView.h"
#include "screens/notes/QXCommonRecordWindowController.h"
#include "screens/notes/QXListNoteHistory.h"
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXNoteListRequestActions.h"
#include "screens/notes/QXPrivacyCover.h"
#include "screens/notes/QXTimelineItemDelegate.h"
#include "screens/notes/QXTimelineItemModel.h"
#include "screens/notes/QXTimelineTypingRecovery.h"
#include "screens/notes/editor/RichTextEditor.h"
#include "sync/QXCurrentNoteId.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXLengthAlert.h"
#include "widgets/QXListTable.h"
#include "widgets/QXPromptWindowController.h"
#include "widgets/QXScrollView.h"
#include "widgets/QXScroller.h"
#include "widgets/QXSplitView.h"
#include "widgets/QXTextField.h"
#include "widgets/QXWidgetColors.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace {

// The panes' limits: the divider before the items between 150 and 280, the one before the
// editor between 350 and 630.
constexpr int kColumnWidth = 150, kColumnMax = 280;
// Measured from the left edge of the window's split, not from the first divider: with the column
// at 200, the items pane may be 150 to 430 wide.
constexpr int kItemsEnd = 350, kItemsEndMax = 630;

// The host comes back without a parent, and the splitter adopts it. The grid makes both widgets
// children of the host, so they are destroyed with it.
QWidget* withCover(QWidget* content, QWidget* cover) {
    // The cover shares the content's cell, on top of it, so it always has its size.
    auto* host = new QWidget;
    auto* grid = new QGridLayout(host);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(content, 0, 0);
    grid->addWidget(cover, 0, 0);
    cover->raise();
    return host;
}

} // namespace

// Builds no widgets; that waits for the first view(). The bridge is registered for pending edits
// from here until the destructor removes it.
QXTimelineController::QXTimelineController()
    : bridge_(std::make_shared<Bridge>(this)),
      actions_(std::make_shared<QXTimelineNoteListActions>()),
      autosave_(kAutosaveInterval, [this] { updateTimelineChunkData(); }),
      journal_(QXTypingJournal::Editor::Timeline, [this] { return journalEntry(); }) {
    qx::ui::PendingEdits::add(bridge_);
    // Listening starts before the view exists, so the ids held here follow re-keys whether or not
    // the screen was ever shown.
    rekeys_ = QXNoteRekeys::listen([this](const QXNoteRekey& rekey) { noteRekeyed(rekey); });
}

// root_ is null when the view was never built or its host has already destroyed it; then
// viewWillGo() has done the saving and only the bridge is left to detach.
QXTimelineController::~QXTimelineController() {
    // What the editor holds is stored before the screen goes.
    if (root_) {
        autosave_.saveNow();
        // The ways back from the root view and the editor are cut after the save, which needs
        // them, and before the delete, during which this object must not be called.
        static_cast<RootView*>(root_.data())->owner_ = nullptr;
        textView_->setDelegate(nullptr);
        textView_->rteDelegate = nullptr;
        calendarPopover_.reset();
        delete root_;
    }
    qx::ui::PendingEdits::remove(bridge_.get());
    // The bridge is shared and may outlive the controller, so its pointer back is cleared.
    bridge_->owner = nullptr;
}

// Built at the first call; later calls return the same widget. The typing journal is dealt with
// before the first search, and while the root is not visible that search reads nothing and just
// marks the screen stale.
QWidget* QXTimelineController::view() {
    if (!root_) {
        build();
        recoverJournal();
        searchTimelineData();
        // The rows' relative dates ("今天 15:30") and past-reminder greys change at midnight.
        dayChange_ = std::make_unique<QXDayChangeTimer>([this] { loadTimelineLocal(); });
    }
    return root_;
}

void QXTimelineController::viewWillGo() {
    // The timer goes first, so a day change cannot reload the panes while they are being taken
    // down.
    dayChange_.reset();
    // The view is destroyed by its host before the controller: store what is pending while the
    // editor still exists, then forget every widget.
    autosave_.saveNow();
    // The editor lives on until the host destroys the view, so both of its delegate pointers are
    // cleared now.
    textView_->setDelegate(nullptr);
    textView_->rteDelegate = nullptr;
    calendarPopover_.reset();
    calendarView_ = nullptr;
    folderPopover_.reset();
}

void QXTimelineController::build() {
    auto* root = new RootView(this);
    root_ = root;
    splitView_ = QXMakeSplitView(root, QXWidgetColors::border());

    menubarView_ = new QXNoteListColumn(QXNoteKind::Timeline, actions_);
    splitView_->addWidget(menubarView_);
    leftPrivacyView_ = new QWidget;
    leftPrivacyView_->setAttribute(Qt::WA_StyledBackground);
    splitView_->addWidget(withCover(buildMiddlePane(), leftPrivacyView_));
    privacyView_ = new QXPrivacyCover;
    splitView_->addWidget(withCover(buildRightPane(), privacyView_));
    leftPrivacyView_->hide();
    privacyView_->hide();
    // Only the editor pane has a stretch factor, so a wider window gives the extra width to it and
    // the lists keep theirs.
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 0);
    splitView_->setStretchFactor(2, 1);
    // The splitter takes widths, not positions: 150 for the column, 350 - 150 = 200 for the items
    // and 600 for the editor.
    splitView_->setSizes({kColumnWidth, kItemsEnd - kColumnWidth, 600});
    QObject::connect(splitView_, &QSplitter::splitterMoved, root, [this] { constrainPanes(); });
    // A weak pointer does not prolong alive_, so it can expire with the controller; a block
    // touches `this` only after that test.
    std::weak_ptr<bool> alive = alive_;
    // The note's items show at once; an entry that waited for the password runs next.
    privacyView_->unlockedBlock = [this, alive](const std::string&) {
        if (alive.lock()) loadTimelineLocal();
    };
    wireColumn();
    root->resize(1000, 640);
}

QWidget* QXTimelineController::buildMiddlePane() {
    middlePane_ = new QWidget;
    // The least width is 350 - 280 = 70, which is what remains for the items when the column is at
    // its widest and the second divider at its leftmost.
    middlePane_->setMinimumWidth(kItemsEnd - kColumnMax);
    auto* column = new QVBoxLayout(middlePane_);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(8);
    titleLab_ = new QLabel(middlePane_);
    titleLab_->setContentsMargins(16, 0, 16, 0);
    titleLab_->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
    column->addWidget(titleLab_);
    addView_ = new QWidget(middlePane_);
    auto* addRow = new QHBoxLayout(addView_);
    addRow->setContentsMargins(12, 0, 12, 0);
    addTF_ = new QXTextField(addView_);
    addTF_->setMaxCharacterCount(kMaxLength);
    addTF_->setPlaceholderText(QStringLiteral("添加事项，回车确认"));
    addTF_->setFixedHeight(34);
    addTF_->setStyleSheet(QStringLiteral("QLineEdit { font-size: 13px; color: %1;"
                                         " background: #F5F6F7; border: 1px solid %2;"
                                         " border-radius: 6px; padding: 2px 6px; }")
                              .arg(QXWidgetColors::text().name(), QXWidgetColors::border().name()));
    addTF_->returnBlock = [this] { textFieldEnterKeyPressed(); };
    addTF_->limitReachedBlock = [this] { showLengthAlert(); };
    addRow->addWidget(addTF_);
    column->addWidget(addView_);
    scrollView_ = new QXScrollView(middlePane_);
    scrollView_->setStyleSheet(QStringLiteral("background: white;"));
    itemModel_ = new QXTimelineItemModel(middlePane_);
    itemDelegate_ = new QXTimelineItemDelegate(middlePane_);
    tableView_ = QXListTable::makeList(scrollView_, itemModel_, itemDelegate_);
    // Every row is 65 high: fixed sections spare measuring all rows at each change.
    tableView_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tableView_->verticalHeader()->setDefaultSectionSize(QXTimelineItemModel::kRowHeight);
    tableView_->setMouseTracking(true);
    tableView_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Needed beside the signal below, because clicking the row that is already current changes no
    // row. A click on another row reaches openItem() through both.
    QObject::connect(tableView_, &QTableView::clicked, middlePane_, [this](const QModelIndex& i) {
        openItem(i.data(QXTimelineItemModel::ChunkIdRole).toString().toStdString());
    });
    // Must follow makeList(): the selection model belongs to the model set there, and setting
    // another model later would replace it and lose this connection. It also serves moves by
    // keyboard.
    QObject::connect(
        tableView_->selectionModel(), &QItemSelectionModel::currentRowChanged, middlePane_,
        [this](const QModelIndex& current) {
            // Changes made while loading_ is set do not open an item, and neither does a change to
            // no row, as when the list becomes empty.
            if (loading_ || !current.isValid()) return;
            openItem(current.data(QXTimelineItemModel::ChunkIdRole).toString().toStdString());
        });
    QObject::connect(tableView_, &QWidget::customContextMenuRequested, middlePane_,
                     [this](const QPoint& position) { showItemMenu(position); });
    column->addWidget(scrollView_, 1);
    return middlePane_;
}

QWidget* QXTimelineController::buildRightPane() {
    rightPane_ = new QWidget;
    rightPane_->setMinimumWidth(200);
    auto* column = new QVBoxLayout(rightPane_);
    column->setContentsMargins(16, 12, 8, 8);
    column->setSpacing(8);
    remindBtn_ = new QPushButton(rightPane_);
    remindBtn_->setCursor(Qt::PointingHandCursor);
    remindBtn_->setStyleSheet(QStringLiteral("QPushButton { font-size: 13px; color: %1;"
                                             " background: #F5F6F7; border: none;"
                                             " border-radius: 12px; padding: 4px 12px; }"
                                             " QPushButton:hover { background: #ECEEF2; }")
                                  .arg(QXWidgetColors::themeColor().name()));
    QObject::connect(remindBtn_, &QPushButton::clicked, rightPane_, [this] { calendarEvent(); });
    column->addWidget(remindBtn_, 0, Qt::AlignLeft);
    textView_ = new RichTextEditor(rightPane_);
    // The to-do list's item editor's font: 18 pixels, not 18 points.
    textView_->setEditorFont(RichTextEditor::itemFont(textView_->font()));
    textView_->setImageCount(kImageCount);
    textView_->setMaxLength(kMaxLength);
    textView_->setFrameShape(QFrame::NoFrame);
    // Both delegate slots take a raw pointer to the same bridge, so anything that ends the link
    // must clear both.
    textView_->setDelegate(bridge_.get());
    textView_->rteDelegate = bridge_.get();
    QXScroller::attach(textView_);
    column->addWidget(textView_, 1);
    return rightPane_;
}

// Brings both dividers back into their limits and keeps the total width. Sizes of 300, 200 and 500
// give a first pane of 280; the second divider at 480 is within 350 to 630, so the items keep 200
// and the editor gets 520.
void QXTimelineController::constrainPanes() {
    QList<int> sizes = splitView_->sizes();
    if (sizes.size() < 3) return;
    const int total = sizes[0] + sizes[1] + sizes[2];
    const int first = std::clamp(sizes[0], kColumnWidth, kColumnMax);
    const int second = std::clamp(first + sizes[1], kItemsEnd, kItemsEndMax) - first;
    // When both dividers are within their limits the splitter is left alone, so an ordinary drag
    // is not disturbed.
    if (first == sizes[0] && second == sizes[1]) return;
    splitView_->setSizes({first, second, std::max(0, total - first - second)});
}

void QXTimelineController::wireColumn() {
    std::weak_ptr<bool> alive = alive_;
    menubarView_->menubarBlock = [this, alive](const std::optional<QXNoteListRow>& note, int code) {
        if (alive.lock()) menubarResult(note, code);
    };
    menubarView_->folderBlock = [this, alive](QWidget* sender) {
        if (alive.lock()) folderEvent(sender);
    };
    menubarView_->unlockBlock = [this, alive](const QXNoteListRow& note,
                                              std::function<void()> then) {
        if (alive.lock()) unlockNote(note, std::move(then));
    };
    // A row action saves the open item's pending text before it changes or removes its note.
    menubarView_->willChangeNote = [this, alive](const std::string&) {
        if (alive.lock()) autosave_.saveNow();
    };
    // A renamed, recoloured or locked open note shows its new state at once.
    menubarView_->rowDidChange = [this, alive](const QXNoteListRow& row) {
        if (alive.lock()) openNoteChanged(row.note_id);
    };
    // A note made with "+" is open: the keyboard goes to its add field, so its first line is
    // typed there at once.
    menubarView_->noteCreated = [this, alive](const std::string& noteId) {
        // Another note may have been opened by the time this is called; then the keyboard stays
        // where it is. same() also accepts the note's temporary id after its re-key.
        if (!alive.lock() || !QXCurrentNoteId::same(noteId, openNoteId_)) return;
        // Comes before the read-only test below, so the test sees the field as it is for the new
        // note.
        addFieldFollowsOpenNote();
        if (!addTF_->isReadOnly() && root_ && root_->isVisible()) addTF_->setFocus();
    };
}

// Reads the list from the store again and refreshes all panes. The save comes before the
// visibility test, so typing is stored even when the screen is hidden, and before the query, so
// the notes are read after it.
void QXTimelineController::searchTimelineData() {
    if (!root_) return;
    autosave_.saveNow();
    if (!root_->isVisible()) {
        // A hidden screen does no reading; the flag records that a search is still due.
        stale_ = true;
        return;
    }
    // A folder with both ids empty counts as no filter.
    if (folder_ && (!folder_->parent_folder_id.empty() || !folder_->folder_id.empty())) {
        searchFolderTimelineData();
    } else {
        listArray_ = QXTimelineModel::searchWithWhere(DBWhere("delete_at = 0"),
                                                      "top_at desc,update_at desc,create_at desc");
    }
    // The open note stays open while it is listed. Otherwise the first note takes its place, and
    // with an empty list the id becomes empty, so a new folder filter can change the open note.
    const auto kept = std::find_if(listArray_.begin(), listArray_.end(),
                                   [&](const auto& note) { return note->note_id == openNoteId_; });
    if (kept == listArray_.end())
        openNoteId_ = listArray_.empty() ? std::string() : listArray_.front()->note_id;
    std::vector<QXNoteListRow> rows;
    rows.reserve(listArray_.size());
    for (const auto& note : listArray_)
        rows.push_back(QXNoteListRow::of(*note));
    menubarView_->setFolderModel(folder_);
    menubarView_->setListArray(std::move(rows));
    // Given after the rows, because it names one of them.
    menubarView_->setOpenedId(openNoteId_);
    loadTimelineLocal();
}

void QXTimelineController::searchFolderTimelineData() {
    // A top-level folder lists the notes of its sub-folders too. Deleted notes are not listed.
    const DBWhere links =
        folder_->parent_folder_id.empty()
            ? DBWhere("parent_folder_id = ? or folder_id = ?",
                      {qx::Value(folder_->folder_id), qx::Value(folder_->folder_id)})
            : DBWhere("parent_folder_id = ? and folder_id = ?",
                      {qx::Value(folder_->parent_folder_id), qx::Value(folder_->folder_id)});
    listArray_.clear();
    // A note linked more than once, for example in a folder and in one of its sub-folders, is
    // listed once.
    std::set<std::string> seen;
    for (const auto& link : QXFolderNoteModel::searchWithWhere(links)) {
        if (!seen.insert(link->note_id).second) continue;
        // A link whose note is no longer live finds nothing here and adds no row.
        for (auto& note : QXTimelineModel::searchWithWhere(QXNoteRows::liveByNoteId(link->note_id)))
            listArray_.push_back(std::move(note));
    }
    // The notes were gathered link by link, so they are sorted here: latest pin first, then latest
    // update. Full ties keep the order of the links, while the unfiltered query settles them by
    // create_at.
    std::stable_sort(listArray_.begin(), listArray_.end(), [](const auto& a, const auto& b) {
        if (a->top_at != b->top_at) return a->top_at > b->top_at;
        return a->update_at > b->update_at;
    });
}

void QXTimelineController::openNote(const std::string& noteId) {
    if (!root_) return;
    // Must come before openNoteId_ changes, since the pending text belongs to the note being left.
    autosave_.saveNow();
    // The caller may hold a temporary id from before the create was answered, so the id is
    // translated first.
    openNoteId_ = QXCurrentNoteId::of(noteId);
    menubarView_->setOpenedId(openNoteId_);
    loadTimelineLocal();
}

// Sharing and history leave the open note as it is. With the other codes the given note becomes
// the open one, and nullopt leaves none open.
void QXTimelineController::menubarResult(const std::optional<QXNoteListRow>& note, int code) {
    autosave_.saveNow();
    if (code == QXNoteListColumn::kShare) {
        if (note) shareNote(*note);
        return;
    }
    if (code == QXNoteListColumn::kHistory) {
        if (note) recordSheet_ = QXListNoteHistory::begin(menubarView_, *note, root_->window());
        return;
    }
    openNoteId_ = note ? QXCurrentNoteId::of(note->note_id) : std::string();
    // A move can take the note out of the folder being shown, so the list is read again; if the
    // note is gone from it, the search opens the first one listed.
    if (code == QXNoteListColumn::kMoved) {
        searchTimelineData();
        return;
    }
    loadTimelineLocal();
}

void QXTimelineController::shareNote(const QXNoteListRow& note) {
    shareSheet_ =
        QXShareModifyWindowController::newShareOfNote(note.note_id, note.title, "timeline_note");
    shareSheet_->beginSheet(root_->window());
}

void QXTimelineController::folderEvent(QWidget* sender) {
    std::weak_ptr<bool> alive = alive_;
    folderPopover_ = std::make_unique<QXFolderPopover>(
        sender,
        [this, alive](QXFolderController::FolderPtr folder, const QString& title) {
            if (!alive.lock()) return;
            // A null folder turns into empty ids, which folderResult() takes as a wish for no
            // filter when the title names no folder action.
            folderResult(folder ? folder->parent_folder_id : std::string(),
                         folder ? folder->folder_id : std::string(),
                         folder ? folder->folder_name : std::string(), title);
            // This block runs from within the popover, so closing waits for a later turn of the
            // main queue. By then the controller or the popover may be gone, hence the second
            // check.
            qx::dispatch::Queue::main()->async([this, alive] {
                if (alive.lock() && folderPopover_) folderPopover_->close();
            });
        },
        folder_ ? folder_->folder_id : std::string());
}

// `title` tells what happened: a delete, a dissolve and a rename are known by their displayed
// texts, and any other title means that a folder was chosen as the filter. The texts must
// therefore match those the popover sends.
void QXTimelineController::folderResult(const std::string& parentFolderId,
                                        const std::string& folderId, const std::string& folderName,
                                        const QString& title) {
    if (title == QStringLiteral("删除") || title == QStringLiteral("解散")) {
        // The filter goes when it was that folder or one of its sub-folders.
        if (folder_ && !folderId.empty() &&
            (folderId == folder_->folder_id || folderId == folder_->parent_folder_id))
            folder_.reset();
        // A deleted folder took its notes along (the open one too, maybe), a dissolved one
        // moved them: the list, the open note and its items are read again in every case.
        searchTimelineData();
        return;
    }
    if (title == QStringLiteral("重命名")) {
        // A rename leaves the folder's notes as they were, so only the name shown is replaced and
        // no search is made. Both ids must match the current filter.
        if (folder_ && folder_->folder_id == folderId &&
            folder_->parent_folder_id == parentFolderId) {
            folder_ = QXNoteListFolder{parentFolderId, folderId, folderName};
            menubarView_->setFolderModel(folder_);
        }
        return;
    }
    // Both ids must be empty to drop the filter, since a top-level folder has an empty parent id
    // as well.
    if (folderId.empty() && parentFolderId.empty())
        folder_.reset();
    else
        folder_ = QXNoteListFolder{parentFolderId, folderId, folderName};
    searchTimelineData();
}

void QXTimelineController::noteRekeyed(const QXNoteRekey& rekey) {
    // Re-keys of the other kinds arrive here too and are passed over.
    if (rekey.noteType != QXNoteKindTexts::of(QXNoteKind::Timeline).noteType) return;
    const std::string& old = rekey.oldId;
    // Ids are swapped in place, without a reload that would disturb the typing. The open item
    // needs the new id as much as the open note does, or its pending text would still carry the
    // old one.
    if (openNoteId_ == old) openNoteId_ = rekey.newId;
    if (openItem_.note_id == old) openItem_.note_id = rekey.newId;
    if (addedNoteId_ == old) addedNoteId_ = rekey.newId;
    // The list's copy is the note as stored under its server id.
    for (auto& note : listArray_)
        if (note->note_id == old)
            if (auto stored = QXNoteRows::liveNote<QXTimelineModel>(rekey.newId)) note = stored;
}

void QXTimelineController::openNoteChanged(const std::string& noteId) {
    // A row action changed the open note (title, theme, privacy, team): the list's copy is
    // read again, so its title and its cover follow at once (its typing was stored first).
    if (noteId.empty() || noteId != openNoteId_) return;
    // When the note is no longer live, the old copy stays in the list and the panes are loaded all
    // the same.
    auto stored = QXNoteRows::liveNote<QXTimelineModel>(noteId);
    for (auto& note : listArray_)
        if (note->note_id == noteId && stored) note = stored;
    loadTimelineLocal();
}

// The list's copy is preferred to the store, so a change made in the store shows here only once
// listArray_ has been refreshed, as openNoteChanged() does. Null when neither has the note.
std::shared_ptr<QXTimelineModel> QXTimelineController::openNote() const {
    for (const auto& note : listArray_)
        if (note->note_id == openNoteId_) return note;
    // A note the column made with "+" since the last search is listed by the column only.
    return QXNoteRows::liveNote<QXTimelineModel>(openNoteId_);
}

// False also when no note is open, so this does not tell whether there is one to edit.
bool QXTimelineController::openNoteLocked() const {
    const auto note = openNote();
    return note && QXPrivacyCover::isLocked(note->note_id, note->privacy);
}

void QXTimelineController::unlockNote(const QXNoteListRow& note, std::function<void()> then) {
    // The password is asked on the note's own cover: open it, and act once it is right.
    if (!QXCurrentNoteId::same(note.note_id, openNoteId_)) openNote(note.note_id);
    // Comes after openNote(), because covering a different note drops a waiting action.
    // openNoteId_ is passed because it is the translated id, while the row may still hold the
    // temporary one.
    privacyView_->askPassword(openNoteId_, std::move(then));
}

void QXTimelineController::showLengthAlert() {
    QXLengthAlert::show(alert_, root_, kMaxLength);
}

void QXTimelineController::showAlert(const std::string& message) {
    // Held in a member, since the sheet is to stay open after this method returns.
    alert_ = std::make_unique<qx::ui::Alert>();
    alert_->setAlertStyle(qx::ui::Alert::Style::Critical);
    alert_->setMessageText(QString::fromStdString(message));
    alert_->addButtonWithTitle(QStringLiteral("确定"));
    // Before the view is built there is no window to attach to, and null is passed.
    alert_->beginSheetModalForWindow(root_ ? root_->window() : nullptr, {});
}
