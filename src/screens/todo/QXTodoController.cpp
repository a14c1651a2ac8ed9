#include "screens/todo/QXTodoController.h"

#include "model/QXProjectConfigTools.h"
#include "model/ui/QXColorUI.h"
#include "platform/ui/Alert.h"
#include "platform/ui/PendingEdits.h"
#include "platform/ui/Popover.h"
#include "screens/account/QXFolderPopover.h"
#include "screens/account/QXShareModifyWindowController.h"
#include "screens/notes/QXCommonRecordWindowController.h"
#include "screens/notes/QXListNoteHistory.h"
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXPrivacyCover.h"
#include "screens/notes/editor/RichTextEditor.h"
#include "screens/todo/QXTodoAddField.h"
#include "screens/todo/QXTodoChunksDelegate.h"
#include "screens/todo/QXTodoChunksTableModel.h"
#include "screens/todo/QXTodoChunksTableView.h"
#include "screens/todo/QXTodoMenubarHeaderView.h"
#include "screens/todo/QXTodoMenubarView.h"
#include "screens/todo/QXTodoRepeatButton.h"
#include "screens/todo/QXTodoRepeatPopover.h"
#include "sync/QXNoteRows.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXScrollView.h"
#include "widgets/QXSplitView.h"
#include "widgets/QXWidgetColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

// The screen's part in qx::ui::PendingEdits: held weakly there, it forgets the controller
// when the controller goes.
struct QXTodoController::Pending : qx::ui::PendingEditsHolder {
    QXTodoController* controller = nullptr;
    void storePendingEditsLocally() override {
        if (controller) controller->storePendingEditsLocally();
    }
};

namespace {
constexpr int kTitleHeightWithAdd = 90;

// The tab's view. Its owner (the home window's tab view) may delete it before the controller:
// the pending typing is stored first, while the editor still exists.
class QXTodoView : public QWidget {
public:
    std::function<void()> willDestroy;
    ~QXTodoView() override {
        if (willDestroy) willDestroy();
    }
};
constexpr int kTitleHeightWithoutAdd = 50;
} // namespace

QXTodoController::QXTodoController() : pending_(std::make_shared<Pending>()) {
    pending_->controller = this;
    qx::ui::PendingEdits::add(pending_);
    rekeys_ = QXNoteRekeys::listen([this](const QXNoteRekey& rekey) { noteRekeyed(rekey); });
}

void QXTodoController::viewWillGo() {
    storePendingEditsLocally();
    loader_.cancelAll();
    dayChange_.reset();
    ++timerGeneration_;
    if (textView_) {
        textView_->setDelegate(nullptr);
        textView_->rteDelegate = nullptr;
    }
    // The widgets go with the view: nothing here touches them again.
    view_ = nullptr;
    menubarView_ = nullptr;
    splitView_ = nullptr;
    titleView_ = nullptr;
    titleLab_ = nullptr;
    addView_ = nullptr;
    addTF_ = nullptr;
    scrollView_ = nullptr;
    tableView_ = nullptr;
    chunksModel_ = nullptr;
    chunksDelegate_ = nullptr;
    leftPrivacyView_ = nullptr;
    textView_ = nullptr;
    timeLab_ = nullptr;
    repeatBtn_ = nullptr;
    privacyView_ = nullptr;
}

QXTodoController::~QXTodoController() {
    storePendingEditsLocally();
    pending_->controller = nullptr;
    qx::ui::PendingEdits::remove(pending_.get());
    *alive_ = false;
    // The unlocks of this sign-in end with its home window (logout, quit): the next account
    // starts with every private note locked.
    QXProjectConfigTools::configTools()->unlockArray.clear();
    if (textView_) {
        textView_->setDelegate(nullptr);
        textView_->rteDelegate = nullptr;
    }
    // Its widgets call into this controller: the view goes with it, wherever it is placed.
    if (view_) {
        auto* view = static_cast<QXTodoView*>(view_.data());
        view->willDestroy = nullptr;
        delete view;
    }
}

QWidget* QXTodoController::view() {
    if (!view_) {
        recoverJournal();
        setupSubViews();
        searchTodoData();
        // "Today" and the dates relative to it change at midnight: the rows are read again.
        dayChange_ = std::make_unique<QXDayChangeTimer>([this] {
            if (view_) loadTodoLocalCompleteBlock();
        });
    }
    return view_;
}

const std::vector<QXTodoController::RowPtr>& QXTodoController::chunksArray() const {
    static const std::vector<RowPtr> none;
    return chunksModel_ ? chunksModel_->chunksArray() : none;
}

bool QXTodoController::isSmartList() const {
    return todoModel_ && QXTodoSmartList::isSmartListId(todoModel_->note_id);
}

bool QXTodoController::isLocked() const {
    return todoModel_ && !isSmartList() &&
           QXPrivacyCover::isLocked(todoModel_->note_id, todoModel_->privacy);
}

int QXTodoController::constrainSplitPosition(int divider, int proposed) {
    if (divider == 0) return std::clamp(proposed, 150, 280);
    if (divider == 1) return std::clamp(proposed, 350, 630);
    return proposed;
}

void QXTodoController::setupSubViews() {
    auto* view = new QXTodoView;
    view->willDestroy = [this] { viewWillGo(); };
    view_ = view;
    view_->setObjectName(QStringLiteral("QXTodoController"));
    splitView_ = QXMakeSplitView(view_, QXColorUI::hexStringToColor("#EEEEEE"));

    menubarView_ = new QXTodoMenubarView(splitView_);
    menubarView_->todoMenubarBlock = [this](const NotePtr& note, int code) {
        todoMenubarEvent(note, code);
    };
    menubarView_->todoFolderBlock = [this](QWidget* sender) { todoFolderEvent(sender); };
    menubarView_->willChangeNote = [this](const std::string&) { textViewEditingDidComplete(); };
    menubarView_->todoCreatedBlock = [this](const NotePtr& note) { todoCreated(note); };
    menubarView_->todoChangedBlock = [this](const NotePtr& note) { todoChanged(note); };
    menubarView_->column()->unlockBlock = [this](const QXNoteListRow& row,
                                                 std::function<void()> then) {
        unlockNote(row.note_id, std::move(then));
    };
    splitView_->addWidget(menubarView_);
    splitView_->addWidget(buildMiddle(splitView_));
    splitView_->addWidget(buildRight(splitView_));
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 0);
    splitView_->setStretchFactor(2, 1);
    menubarView_->setMinimumWidth(150);
    menubarView_->setMaximumWidth(280);
    // The list column at its narrowest, the item table wide enough to read its rows.
    splitView_->setSizes({150, 330, 600});
    QObject::connect(splitView_, &QSplitter::splitterMoved, splitView_, [this](int pos, int index) {
        // Divider `index - 1` sits at `pos`; keep both dividers within their limits.
        const int divider = index - 1;
        const int wanted = constrainSplitPosition(divider, pos);
        QList<int> sizes = splitView_->sizes();
        if (sizes.size() < 3) return;
        const int handle = splitView_->handleWidth();
        const int second = constrainSplitPosition(1, sizes[0] + handle + sizes[1]);
        if (wanted == pos && second == sizes[0] + handle + sizes[1]) return;
        const int total = sizes[0] + sizes[1] + sizes[2];
        const int first = divider == 0 ? wanted : sizes[0];
        const int split = divider == 1 ? wanted : std::max(second, first + handle + 100);
        sizes = {first, split - first - handle, total - (split - first - handle) - first};
        splitView_->setSizes(sizes);
    });
}

QWidget* QXTodoController::buildMiddle(QWidget* parent) {
    auto* middle = new QWidget(parent);
    middle->setMinimumWidth(150);
    auto* column = new QVBoxLayout(middle);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    titleView_ = new QWidget(middle);
    titleView_->setFixedHeight(kTitleHeightWithAdd);
    auto* title = new QVBoxLayout(titleView_);
    title->setContentsMargins(20, 12, 20, 8);
    title->setSpacing(8);
    titleLab_ = new QLabel(titleView_);
    titleLab_->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    title->addWidget(titleLab_);
    addView_ = new QWidget(titleView_);
    auto* add = new QHBoxLayout(addView_);
    add->setContentsMargins(0, 0, 0, 0);
    addTF_ = new QXTodoAddField(addView_);
    addTF_->setPlaceholderText(QStringLiteral("添加事项，回车保存"));
    addTF_->setFixedHeight(34);
    addTF_->setStyleSheet(QStringLiteral("QLineEdit { font-size: 14px; color: %1;"
                                         " background: #F7F8FA; border: 1px solid %2;"
                                         " border-radius: 6px; padding: 3px 8px; }"
                                         " QLineEdit:focus { border-color: %3; }"
                                         " QLineEdit:disabled { color: #BBBBBB;"
                                         " background: #F0F1F3; }")
                              .arg(QXWidgetColors::text().name(), QXWidgetColors::border().name(),
                                   QXWidgetColors::themeColor().name()));
    addTF_->onReturn = [this] { textFieldEnterKeyPressed(); };
    add->addWidget(addTF_);
    title->addWidget(addView_);
    title->addStretch(1);
    column->addWidget(titleView_);

    auto* listView = new QWidget(middle);
    // The rows and, over them while a locked note is open, their cover.
    auto* list = new QStackedLayout(listView);
    list->setStackingMode(QStackedLayout::StackAll);
    scrollView_ = new QXScrollView(listView);
    scrollView_->setStyleSheet(QStringLiteral("QScrollArea { background: white; border: none; }"));
    auto* table = new QXTodoChunksTableView;
    chunksModel_ = new QXTodoChunksTableModel(table);
    chunksDelegate_ = new QXTodoChunksDelegate(chunksModel_, table);
    table->setItemDelegate(chunksDelegate_);
    table->setModel(chunksModel_);
    scrollView_->setDocumentView(table);
    tableView_ = table;
    table->checkBlock = [this](int row) {
        if (const RowPtr item = chunksModel_->itemAt(row)) todoDoneEvent(item->chunk_id);
    };
    table->menuBlock = [this](int row, const QPoint& at) { showItemMenu(row, at); };
    QObject::connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, table,
                     [this](const QModelIndex& current) {
                         if (!selecting_ && current.isValid())
                             tableViewSelectionDidChange(current.row());
                     });
    list->addWidget(scrollView_);
    column->addWidget(listView, 1);

    // Over the rows of a locked note: nothing of it shows until the password is given.
    leftPrivacyView_ = new QWidget(listView);
    leftPrivacyView_->setAutoFillBackground(true);
    QPalette palette = leftPrivacyView_->palette();
    palette.setColor(QPalette::Window, QXColorUI::hexStringToColor("#F7F8FA"));
    leftPrivacyView_->setPalette(palette);
    auto* coverText = new QLabel(QStringLiteral("私密便签已锁定"), leftPrivacyView_);
    coverText->setAlignment(Qt::AlignCenter);
    coverText->setStyleSheet(QStringLiteral("font-size: 13px; color: #999999;"));
    auto* cover = new QVBoxLayout(leftPrivacyView_);
    cover->addWidget(coverText);
    list->addWidget(leftPrivacyView_);
    leftPrivacyView_->hide();
    return middle;
}

QWidget* QXTodoController::buildRight(QWidget* parent) {
    auto* right = new QWidget(parent);
    // The editor and, over it while a locked note is open, the password cover.
    auto* stack = new QStackedLayout(right);
    stack->setStackingMode(QStackedLayout::StackAll);
    auto* content = new QWidget(right);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(10);
    auto* bar = new QHBoxLayout;
    timeLab_ = new QLabel(content);
    timeLab_->setStyleSheet(QStringLiteral("font-size: 12px; color: #999999;"));
    repeatBtn_ = new QXTodoRepeatButton(content);
    repeatBtn_->setCursor(Qt::PointingHandCursor);
    repeatBtn_->setStyleSheet(
        QStringLiteral("QPushButton { font-size: 12px; color: %1;"
                       " border: 1px solid %2; border-radius: 11px;"
                       " padding: 3px 10px; background: white; }"
                       " QPushButton:hover { background: #F5F6F7; }")
            .arg(QXWidgetColors::text().name(), QXWidgetColors::border().name()));
    QObject::connect(repeatBtn_, &QPushButton::clicked, right, [this] { todoRepeatEvent(); });
    bar->addWidget(timeLab_, 1);
    bar->addWidget(repeatBtn_);
    column->addLayout(bar);
    textView_ = new RichTextEditor(content);
    textView_->setEditorFont(RichTextEditor::itemFont(textView_->font()));
    textView_->setImageCount(9);
    textView_->setMaxLength(kMaxLength);
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setDelegate(this);
    textView_->rteDelegate = this;
    column->addWidget(textView_, 1);
    stack->addWidget(content);
    privacyView_ = new QXPrivacyCover(right);
    stack->addWidget(privacyView_);
    privacyView_->hide();
    privacyView_->unlockedBlock = [this](const std::string&) {
        // The note's rows and body come back with the next load, and the keys typed next go
        // into the note.
        loadTodoLocalCompleteBlock([this] { focusUnlockedNote(); });
    };
    setupTodoChunkTextViewDataChunkModel(nullptr);
    return right;
}

QXTodoRepeatPopover& QXTodoController::repeatPopover() {
    if (!repeatPopover_) {
        repeatPopover_ = std::make_unique<QXTodoRepeatPopover>();
        repeatPopover_->setSavePendingBlock([this] { textViewEditingDidComplete(); });
        repeatPopover_->setTodoRepeatBlock(
            [this](const ItemPtr&) { loadTodoLocalCompleteBlock(); });
    }
    return *repeatPopover_;
}

// --- loading

void QXTodoController::searchTodoData() {
    if (!view_) return;
    loadingNotes_ = true;
    loader_.loadNotes(folderModel_, [this](std::vector<NotePtr> notes) {
        loadingNotes_ = false;
        applyNotes(std::move(notes));
    });
}

void QXTodoController::noteRekeyed(const QXNoteRekey& rekey) {
    if (rekey.noteType != QXNoteKindTexts::of(QXNoteKind::Todo).noteType) return;
    const std::string& old = rekey.oldId;
    const std::string& current = rekey.newId;
    // The items held in memory moved with the note: saves find them under its new id.
    for (const ItemPtr& item : {chunkModel_, editorItem_})
        if (item && item->note_id == old) item->note_id = current;
    for (auto& [chunkId, held] : heldTyping_)
        if (held.item->note_id == old) held.item->note_id = current;
    const bool open = todoModel_ && !isSmartList() && todoModel_->note_id == old;
    const bool listed = std::any_of(listArray_.begin(), listArray_.end(),
                                    [&](const NotePtr& note) { return note->note_id == old; });
    if (!open && !listed) return;
    // The note as stored under its server id; else the copy held, under that id.
    NotePtr note = QXNoteRows::liveNote<QXTodoModel>(current);
    if (!note) {
        const auto held = std::find_if(listArray_.begin(), listArray_.end(),
                                       [&](const NotePtr& n) { return n->note_id == old; });
        note = std::make_shared<QXTodoModel>(held != listArray_.end() ? **held : *todoModel_);
        note->note_id = current;
        note->isLocal = 0;
    }
    for (NotePtr& entry : listArray_)
        if (entry->note_id == old) entry = note;
    if (open) todoModel_ = note;
}

void QXTodoController::applyNotes(std::vector<NotePtr> notes) {
    if (!view_) return;
    listArray_ = std::move(notes);
    if (!isSmartList())
        todoModel_ = QXTodoLoader::reselectNote(listArray_,
                                                todoModel_ ? todoModel_->note_id : std::string());
    menubarView_->setFolderModel(folderModel_);
    menubarView_->setTodoModel(todoModel_);
    menubarView_->setListArray(listArray_);
    loadTodoLocalCompleteBlock();
}

void QXTodoController::loadTodoLocalCompleteBlock(std::function<void()> completion) {
    if (!view_) return;
    // The typing shown now is stored before the rows are read again.
    textViewEditingDidComplete();
    if (!todoModel_ || isLocked()) {
        // Nothing to read; a load still under way must not fill the table afterwards.
        loader_.loadItems(std::string(), [](std::vector<RowPtr>) {});
        loadingItems_ = false;
        applyItems({}, completion);
        return;
    }
    loadingItems_ = true;
    loader_.loadItems(todoModel_->note_id,
                      [this, completion = std::move(completion)](std::vector<RowPtr> items) {
                          loadingItems_ = false;
                          applyItems(std::move(items), completion);
                      });
}

void QXTodoController::applyItems(std::vector<RowPtr> items,
                                  const std::function<void()>& completion) {
    if (!view_) return;
    if (isLocked()) items.clear();
    // Typing that arrived while the rows were read is saved, and its row shows it.
    ItemPtr typed;
    if (lastTextChangeTime_ > 0 && editorItem_) {
        textViewEditingDidComplete();
        typed = editorItem_;
        for (RowPtr& item : items)
            if (item->chunk_id == typed->chunk_id &&
                QXCurrentNoteId::same(item->note_id, typed->note_id))
                item = QXTodoChunkRow::of(*typed);
    }
    const std::string openId = chunkModel_ ? chunkModel_->chunk_id : std::string();
    const RowPtr open = QXTodoLoader::reselectItem(items, openId);
    // Only the open item is read in full, as stored now (the reload may follow its change).
    if (typed && open && open->chunk_id == typed->chunk_id &&
        QXCurrentNoteId::same(open->note_id, typed->note_id))
        chunkModel_ = typed;
    else
        chunkModel_ = open ? open->record() : nullptr;
    selecting_ = true;
    chunksModel_->setChunksArray(std::move(items));
    selecting_ = false;
    refreshHeader();
    setupTodoChunkTextViewDataChunkModel(chunkModel_);
    highlightOpen();
    if (completion) completion();
}

void QXTodoController::refreshHeader() {
    const bool smart = isSmartList();
    // Any open note takes items (one just made with "+" is not in the last search's list).
    const bool withAdd = !smart && todoModel_;
    addView_->setVisible(withAdd);
    addTF_->setEnabled(withAdd && !isLocked());
    titleView_->setFixedHeight(withAdd ? kTitleHeightWithAdd : kTitleHeightWithoutAdd);
    titleLab_->setText(todoModel_ ? QString::fromStdString(todoModel_->title) : QString());
    std::string color = "#333333";
    if (todoModel_ && !smart) {
        const auto themed = QXProjectConfigTools::searchBorderSelToThemeShared(todoModel_->theme);
        if (themed && !themed->empty()) color = *themed;
    }
    titleLab_->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: %1;")
                                 .arg(QString::fromStdString(color)));
}

void QXTodoController::highlightOpen() {
    chunksModel_->setOpenedId(chunkModel_ ? chunkModel_->chunk_id : std::string());
    selecting_ = true;
    const auto row = chunkModel_ ? chunksModel_->rowOfId(chunkModel_->chunk_id) : std::nullopt;
    if (row)
        tableView_->setCurrentIndex(chunksModel_->index(*row, 0));
    else
        tableView_->clearSelection();
    selecting_ = false;
}

// --- the list column and the folder pop-over

void QXTodoController::todoMenubarEvent(const NotePtr& note, int code) {
    if (!view_) return;
    textViewEditingDidComplete();
    if (code == QXTodoMenubarView::kShare) {
        if (!note) return;
        shareSheet_ =
            QXShareModifyWindowController::newShareOfNote(note->note_id, note->title, "todo_note");
        shareSheet_->beginSheet(view_ ? view_->window() : nullptr);
        return;
    }
    if (code == QXTodoMenubarView::kHistory) {
        if (note)
            recordSheet_ = QXListNoteHistory::begin(menubarView_->column(),
                                                    QXNoteListRow::of(*note), view_->window());
        return;
    }
    todoModel_ = note;
    if (code == QXTodoMenubarView::kMoved) return searchTodoData();
    // The column marks what is open (it has done so already after a click of its own).
    menubarView_->setTodoModel(todoModel_);
    loadTodoLocalCompleteBlock();
}

void QXTodoController::todoCreated(const NotePtr& note) {
    if (!view_ || !note) return;
    // The list column opens the note it made before this runs; load it only when it did not.
    const bool opened = todoModel_ && QXCurrentNoteId::same(todoModel_->note_id, note->note_id);
    if (!opened) textViewEditingDidComplete();
    todoModel_ = note;
    if (std::none_of(listArray_.begin(), listArray_.end(),
                     [&](const NotePtr& listed) { return listed->note_id == note->note_id; }))
        listArray_.insert(listArray_.begin(), note);
    if (!opened) loadTodoLocalCompleteBlock();
    // Open at once, ready to type: the caret in the add field (the keyboard leaves "+").
    refreshHeader();
    refreshCovers();
    if (!view_->isVisible()) return;
    addTF_->setFocus(Qt::OtherFocusReason);
    std::weak_ptr<bool> alive = alive_;
    // Once more after the name sheet has handed the keyboard back to the window.
    QMetaObject::invokeMethod(
        view_,
        [this, alive, id = note->note_id] {
            if (alive.lock() && addTF_ && todoModel_ &&
                QXCurrentNoteId::same(todoModel_->note_id, id) && addTF_->isEnabled() &&
                view_->isVisible())
                addTF_->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

void QXTodoController::todoChanged(const NotePtr& note) {
    if (!view_ || !note) return;
    for (NotePtr& listed : listArray_)
        if (listed->note_id == note->note_id) listed = note;
    if (!todoModel_ || todoModel_->note_id != note->note_id) return;
    const bool wasLocked = isLocked();
    todoModel_ = note;
    // The title, its colour and the covers follow at once; a note just locked hides its items.
    refreshHeader();
    if (wasLocked != isLocked())
        loadTodoLocalCompleteBlock();
    else
        refreshCovers();
}

void QXTodoController::todoFolderEvent(QWidget* sender) {
    folderPopover_ = std::make_unique<QXFolderPopover>(
        sender,
        [this](const FolderPtr& folder, const QString& title) { folderChosen(folder, title); },
        folderModel_ ? folderModel_->folder_id : std::string());
}

void QXTodoController::folderChosen(const FolderPtr& folder, const QString& title) {
    if (!view_) return;
    if (title == QStringLiteral("删除") || title == QStringLiteral("解散")) {
        if (folder && folderModel_ && !folder->folder_id.empty() &&
            (folder->folder_id == folderModel_->parent_folder_id ||
             folder->folder_id == folderModel_->folder_id))
            folderModel_ = nullptr;
        // A deleted folder took its notes along (the open one too, maybe), a dissolved one
        // moved them: the list, the open note and its items are read again in every case.
        searchTodoData();
    } else if (title == QStringLiteral("重命名")) {
        if (folder && folderModel_ && folder->parent_folder_id == folderModel_->parent_folder_id &&
            folder->folder_id == folderModel_->folder_id) {
            folderModel_ = folder;
            menubarView_->setFolderModel(folderModel_);
        }
    } else {
        // A folder was chosen ("全部": none, all notes).
        folderModel_ = folder;
        searchTodoData();
    }
    // The pop-over closes after its block has run, never under its own feet.
    std::weak_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(
        view_,
        [this, alive] {
            if (alive.lock() && folderPopover_) folderPopover_->close();
        },
        Qt::QueuedConnection);
}

void QXTodoController::showAlert(const char* message) {
    alert_ = std::make_unique<qx::ui::Alert>();
    alert_->setAlertStyle(qx::ui::Alert::Style::Critical);
    alert_->setMessageText(QString::fromUtf8(message));
    alert_->addButtonWithTitle(QStringLiteral("确定"));
    alert_->beginSheetModalForWindow(view_ ? view_->window() : nullptr,
                                     [](qx::ui::ModalResponse) {});
}

void QXTodoController::storePendingEditsLocally() {
    // Typing of items whose delete is on its way goes onto their rows, which the delete's
    // outcome decides (here, or at the next push when the answer never comes).
    const std::set<std::string> deleting = deletingChunkIds_;
    for (const std::string& chunkId : deleting)
        storeTypingOfItemBeingDeleted(chunkId);
    textViewEditingDidComplete();
}
