#include "screens/notes/QXCommonController.h"

#include "model/QXCommonModel.h"
#include "model/QXDate.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Alert.h"
#include "platform/ui/PendingEdits.h"
#include "screens/account/QXFolderPopover.h"
#include "screens/account/QXShareModifyWindowController.h"
#include "screens/notes/QXCommonNoteQuery.h"
#include "screens/notes/QXCommonNoteSaver.h"
#include "screens/notes/QXCommonRecordWindowController.h"
#include "screens/notes/QXCommonTypingRecovery.h"
#include "screens/notes/QXGoneNoteKeeper.h"
#include "screens/notes/QXNoteListDelegate.h"
#include "screens/notes/QXNoteListRequestActions.h"
#include "widgets/QXScroller.h"
#include "widgets/QXSplitView.h"
#include "widgets/QXWidgetColors.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QVBoxLayout>

// The screen's part in PendingEdits (held by the screen, observed weakly by the registry).
class QXCommonController::EditsHolder : public qx::ui::PendingEditsHolder {
public:
    explicit EditsHolder(QXCommonController* controller) : controller_(controller) {}
    void storePendingEditsLocally() override {
        if (controller_) controller_->storePendingEditsLocally();
    }
    void drop() { controller_ = nullptr; }

private:
    QXCommonController* controller_;
};

QXCommonController::QXCommonController()
    : ViewController("QXCommonController"), anchor_(std::make_shared<Anchor>()),
      editsHolder_(std::make_shared<EditsHolder>(this)),
      autosave_(kAutosaveInterval, [this] { saveCommonDataCommonModel(); }),
      journal_(QXTypingJournal::Editor::Common, [this] { return journalEntry(); }) {
    anchor_->controller = this;
    qx::ui::PendingEdits::add(editsHolder_);
    rekeys_ = QXNoteRekeys::listen([this](const QXNoteRekey& rekey) { noteRekeyed(rekey); });
}

QXCommonController::~QXCommonController() {
    // What the editor holds is stored before the screen goes (the view may be gone already).
    textViewEditingDidComplete();
    anchor_->controller = nullptr;
    editsHolder_->drop();
    qx::ui::PendingEdits::remove(editsHolder_.get());
    if (textView_) {
        textView_->rteDelegate = nullptr;
        textView_->setDelegate(nullptr);
    }
    folderPopover_.reset();
    recordSheet_.reset();
    shareSheet_.reset();
}

QWidget* QXCommonController::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("QXCommonController"));
    splitView_ = QXMakeSplitView(root, QXWidgetColors::border());
    splitView_->setObjectName(QStringLiteral("splitView"));

    auto* splitLeftView = new QWidget(splitView_);
    splitLeftView->setObjectName(QStringLiteral("splitLeftView"));
    // The first divider stays between 200 and 280 points.
    splitLeftView->setMinimumWidth(kSplitMin);
    splitLeftView->setMaximumWidth(kSplitMax);
    auto* leftLayout = new QVBoxLayout(splitLeftView);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    menubarView_ = new QXNoteListColumn(QXNoteKind::Common,
                                        std::make_shared<QXCommonNoteListActions>(), splitLeftView);
    leftLayout->addWidget(menubarView_);
    splitView_->addWidget(splitLeftView);
    splitView_->addWidget(buildEditorPane(splitView_));
    splitView_->setStretchFactor(0, 0);
    splitView_->setStretchFactor(1, 1);
    splitView_->setSizes({kSplitMin, 800});
    return root;
}

QWidget* QXCommonController::buildEditorPane(QWidget* parent) {
    auto* pane = new QWidget(parent);
    pane->setObjectName(QStringLiteral("editorPane"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    titleView_ = new QWidget(pane);
    titleView_->setObjectName(QStringLiteral("titleView"));
    auto* titleLayout = new QVBoxLayout(titleView_);
    titleLayout->setContentsMargins(24, 16, 24, 6);
    titleLayout->setSpacing(4);
    titleLab_ = new QLabel(titleView_);
    titleLab_->setObjectName(QStringLiteral("titleLab"));
    titleLab_->setTextInteractionFlags(Qt::NoTextInteraction);
    subTitleLab_ = new QLabel(titleView_);
    subTitleLab_->setObjectName(QStringLiteral("subTitleLab"));
    subTitleLab_->setStyleSheet(
        QStringLiteral("font-size: 12px; color: %1;").arg(QXWidgetColors::placeholder().name()));
    titleLayout->addWidget(titleLab_);
    titleLayout->addWidget(subTitleLab_);
    column->addWidget(titleView_);

    // The toolbar and the editor, with the privacy cover laid over both in the same cell.
    auto* body = new QWidget(pane);
    auto* overlay = new QGridLayout(body);
    overlay->setContentsMargins(0, 0, 0, 0);
    auto* editing = new QWidget(body);
    editingView_ = editing;
    auto* editingLayout = new QVBoxLayout(editing);
    editingLayout->setContentsMargins(0, 0, 0, 0);
    editingLayout->setSpacing(0);
    toolbar_ = new QXCommonToolbar(editing);
    auto* rule = new QWidget(editing);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: %1;").arg(QXWidgetColors::border().name()));
    textView_ = new RichTextEditor(editing);
    textView_->setObjectName(QStringLiteral("textView"));
    textView_->setFrameShape(QFrame::NoFrame);
    textView_->setBorderWidth(0);
    textView_->document()->setDocumentMargin(20);
    textView_->setStyleSheet(QStringLiteral("QTextEdit { background: white; border: none; }"));
    // The overlay scroller in place of a native bar.
    QXScroller::attach(textView_);
    editingLayout->addWidget(toolbar_);
    editingLayout->addWidget(rule);
    editingLayout->addWidget(textView_, 1);
    privacyView_ = new QXPrivacyCover(body);
    privacyView_->setObjectName(QStringLiteral("privacyView"));
    overlay->addWidget(editing, 0, 0);
    overlay->addWidget(privacyView_, 0, 0);
    privacyView_->raise();
    column->addWidget(body, 1);
    return pane;
}

void QXCommonController::viewDidLoad() {
    setupSubViews();
    // Typing a run that was killed journaled but never saved is saved now, before the list
    // and the open note are read. Typing of a note gone since is in a new note: it is opened,
    // and the user told.
    // Its create's answer re-keys it where it is open (noteRekeyed).
    const auto recovery = QXCommonTypingRecovery::recover();
    if (!recovery.keptAsNewNote.empty()) openId_ = recovery.keptAsNewNote;
    std::weak_ptr<Anchor> weak = anchor_;
    // The rows a window can show are read and drawn at once; the whole list follows on the
    // next turn of the main queue (unless a search came first).
    showList(QXCommonNoteQuery::allRows(kFirstPage));
    const std::uint64_t generation = ++listGeneration_;
    qx::dispatch::Queue::main()->async([weak, generation] {
        auto anchor = weak.lock();
        if (!anchor || !anchor->controller) return;
        QXCommonController* self = anchor->controller;
        if (self->listGeneration_ == generation)
            self->showList(QXCommonNoteQuery::rows(self->folder_));
    });
    // Told once the screen is in its window.
    if (!recovery.keptAsNewNote.empty())
        qx::dispatch::Queue::main()->async([weak] {
            if (auto anchor = weak.lock(); anchor && anchor->controller)
                anchor->controller->showAlert(QXGoneNoteKeeper::kKeptMessage);
        });
}

void QXCommonController::setupEditor(RichTextEditor& editor) {
    QFont font = editor.font();
    font.setPointSizeF(16.0);
    editor.setEditorFont(font);
    editor.setImageCount(30);
    // Until a note sets it: a limit of 0 would refuse every key.
    editor.setMaxLength(10000);
}

void QXCommonController::setupSubViews() {
    setupEditor(*textView_);
    textView_->setDelegate(this);
    textView_->rteDelegate = this;

    std::weak_ptr<Anchor> weak = anchor_;
    menubarView_->menubarBlock = [weak](const std::optional<QXNoteListRow>& note, int code) {
        if (auto anchor = weak.lock(); anchor && anchor->controller)
            anchor->controller->commonMenubarBlock(note, code);
    };
    menubarView_->folderBlock = [weak](QWidget* sender) {
        if (auto anchor = weak.lock(); anchor && anchor->controller)
            anchor->controller->commonFolderBlock(sender);
    };
    menubarView_->willChangeNote = [weak](const std::string& noteId) {
        if (auto anchor = weak.lock(); anchor && anchor->controller)
            anchor->controller->willChangeNote(noteId);
    };
    menubarView_->unlockBlock = [weak](const QXNoteListRow& note, std::function<void()> then) {
        if (auto anchor = weak.lock(); anchor && anchor->controller)
            anchor->controller->askPassword(note, std::move(then));
    };
    menubarView_->rowDidChange = [weak](const QXNoteListRow& row) {
        if (auto anchor = weak.lock(); anchor && anchor->controller)
            anchor->controller->openNoteChanged(row.note_id);
    };
    menubarView_->noteCreated = [weak](const std::string& noteId) {
        if (auto anchor = weak.lock(); anchor && anchor->controller)
            anchor->controller->focusNewNote(noteId);
    };
    privacyView_->unlockedBlock = [weak](const std::string& noteId) {
        if (auto anchor = weak.lock(); anchor && anchor->controller)
            anchor->controller->noteUnlocked(noteId);
    };
    QObject::connect(toolbar_->boldButton(), &QPushButton::clicked, view(),
                     [this] { boldButtonEvent(); });
    QObject::connect(toolbar_->underlineButton(), &QPushButton::clicked, view(),
                     [this] { underlineButtonEvent(); });
    QObject::connect(toolbar_->increaseButton(), &QPushButton::clicked, view(),
                     [this] { increaseButtonEvent(); });
    QObject::connect(toolbar_->decreaseButton(), &QPushButton::clicked, view(),
                     [this] { decreaseButtonEvent(); });
    toolbar_->fontColorWell()->colorChanged = [this](const QColor& c) { fontColorChanged(c); };
    toolbar_->fontBackColorVell()->colorChanged = [this](const QColor& c) {
        fontBackColorChanged(c);
    };
    showEmpty();
}

// --- the list

void QXCommonController::searchCommonData() {
    // What the user typed is saved before the notes are read again.
    textViewEditingDidComplete();
    if (!isViewLoaded()) return; // the first load reads them
    ++listGeneration_;
    showList(QXCommonNoteQuery::rows(folder_));
}

void QXCommonController::showList(std::vector<QXNoteListRow> rows) {
    std::string open;
    for (const QXNoteListRow& row : rows)
        if (row.note_id == openId_) open = openId_;
    if (open.empty() && !rows.empty()) open = rows.front().note_id;
    menubarView_->setFolderModel(folder_);
    menubarView_->setListArray(std::move(rows));
    menubarView_->setOpenedId(open);
    setupCommonTextViewDataCommonModel(open);
}

void QXCommonController::commonMenubarBlock(const std::optional<QXNoteListRow>& note, int code) {
    // A pending change is saved before anything else is shown.
    textViewEditingDidComplete();
    switch (code) {
    case QXNoteListColumn::kHistory:
        if (note) openRecords(*note);
        break;
    case QXNoteListColumn::kShare:
        if (note) openShare(*note);
        break;
    case QXNoteListColumn::kMoved:
        searchCommonData();
        break;
    default:
        setupCommonTextViewDataCommonModel(note ? note->note_id : std::string());
        break;
    }
}

void QXCommonController::willChangeNote(const std::string& noteId) {
    if (noteId != openId_ || !autosave_.hasPendingChange()) return;
    // The typing is stored, marked for the push, without a request of its own: an update on
    // its way would store its copy of the note over the action's result (a team ended, the
    // note deleted), and a create on its way would bring a deleted note back. The action's
    // request (or the next save or push) sends it.
    storePendingEditsLocally();
}

void QXCommonController::openNoteChanged(const std::string& noteId) {
    // A row action changed the open note (title, theme, privacy, team): its title bar and its
    // cover follow at once; the editor keeps what it holds (its typing was stored first).
    if (noteId.empty() || noteId != openId_) return;
    setupCommonTextViewDataCommonModel(noteId);
}

void QXCommonController::focusNewNote(const std::string& noteId) {
    // A note made with "+" is open: the caret waits at the end of its text, ready to type.
    if (noteId != openId_ || !textView_ || textView_->isReadOnly()) return;
    if (view()->isVisible()) textView_->setFocus(Qt::OtherFocusReason);
    textView_->setSelectedRange({textView_->textLength(), 0});
}

// --- showing a note

void QXCommonController::setupCommonTextViewDataCommonModel(const std::string& noteId) {
    if (!textView_) return;
    // Another note replaces the editor's text: what it holds is saved first.
    if (noteId != openId_) textViewEditingDidComplete();
    const auto note = QXCommonNoteQuery::storedNote(noteId);
    const bool sameNote = note && editorHoldsNote_ && note->note_id == openId_;
    if (!note) return showEmpty();
    openId_ = note->note_id;
    openPrivacy_ = note->privacy;
    menubarView_->setOpenedId(openId_);
    titleView_->show();
    editingView_->show();
    showTitle(*note);
    if (privacyView_->coverNote(note->note_id, note->privacy, note->theme)) {
        // Nothing of a locked note is in any widget.
        lockEditor(true);
        textView_->clearText();
        editorHoldsNote_ = false;
        shownBody_.clear();
        return;
    }
    lockEditor(false);
    showBody(*note, sameNote);
    applyLengthLimit(*note);
}

void QXCommonController::showEmpty() {
    openId_.clear();
    shownBody_.clear();
    openPrivacy_.clear();
    editorHoldsNote_ = false;
    autosave_.discard();
    menubarView_->setOpenedId(std::string());
    titleView_->hide();
    // No note, nothing to format or type in: the pane stays blank until a note is open.
    editingView_->hide();
    privacyView_->coverNote(std::string(), "off", std::string());
    lockEditor(true);
    textView_->setFocusPolicy(Qt::ClickFocus);
    textView_->clearText();
}

void QXCommonController::lockEditor(bool locked) {
    textView_->setReadOnly(locked);
    textView_->setFocusPolicy(locked ? Qt::NoFocus : Qt::StrongFocus);
    if (locked && textView_->hasFocus()) textView_->clearFocus();
    toolbar_->setEnabled(!locked);
}

void QXCommonController::showTitle(const QXCommonModel& note) {
    const QXNoteListRow row = QXNoteListRow::of(note);
    titleLab_->setText(QString::fromStdString(row.rowName(QXNoteKind::Common)));
    titleLab_->setStyleSheet(
        QStringLiteral("font-size: 18px; font-weight: bold; color: %1;")
            .arg(QXNoteListDelegate::nameColor(QString::fromStdString(note.theme)).name()));
    subTitleLab_->setText(
        QString::fromStdString(QXDate::stringWithTimeInterval(note.update_at, "yyyy.MM.dd")));
}

void QXCommonController::showBody(const QXCommonModel& note, bool sameNote) {
    if (sameNote) {
        // Shown again (a refresh, a row change): what the editor holds stays, caret and all,
        // unless the stored body is another one (pulled from the server).
        if (autosave_.hasPendingChange()) return;
        QXCommonModel shown;
        shown.setContent(shownBody_);
        if (note.content() == shownBody_ || note.isEqualToModel(shown)) return;
    }
    const RTERange caret = textView_->selectedRange();
    autosave_.discard();
    bodyUnreadable_ = !textView_->loadBody(note.content(), RTEBodyFlavour::Styled);
    shownBody_ = note.content();
    editorHoldsNote_ = true;
    if (sameNote) {
        const std::int64_t end = textView_->textLength();
        textView_->setSelectedRange({std::min(caret.location, end), 0});
    }
}

void QXCommonController::applyLengthLimit(const QXCommonModel& note) {
    const auto length = QString::fromStdString(note.content_text).size();
    if (length <= 10000)
        textView_->setMaxLength(10000);
    else if (length <= 30000)
        textView_->setMaxLength(30000);
    // Longer notes keep the limit of the note shown before.
}

// --- toolbar

void QXCommonController::boldButtonEvent() {
    textView_->userSelectedBold();
}
void QXCommonController::underlineButtonEvent() {
    textView_->userSelectedUnderline();
}
void QXCommonController::increaseButtonEvent() {
    textView_->increaseFontSize();
}
void QXCommonController::decreaseButtonEvent() {
    textView_->decreaseFontSize();
}
void QXCommonController::fontColorChanged(const QColor& color) {
    textView_->userSelectedTextColor(color);
}
void QXCommonController::fontBackColorChanged(const QColor& color) {
    textView_->userSelectedTextBackgroundColor(color);
}

void QXCommonController::selectionForEditor(RichTextEditor*, RTERange, bool isBold, bool,
                                            bool isUnderline, bool,
                                            std::optional<QColor> textBackgroundColor,
                                            std::optional<QColor> textColor) {
    if (toolbar_) toolbar_->showSelection(isBold, isUnderline, textColor, textBackgroundColor);
}

// --- unlocking

void QXCommonController::askPassword(const QXNoteListRow& note, std::function<void()> then) {
    // The note's own cover asks: it is opened (its pending neighbour saved first), and the
    // entry is carried out once the password was right.
    textViewEditingDidComplete();
    setupCommonTextViewDataCommonModel(note.note_id);
    if (openId_ != note.note_id) return;
    if (!QXPrivacyCover::isLocked(note.note_id, note.privacy)) {
        if (then) then();
        return;
    }
    privacyView_->askPassword(note.note_id, std::move(then));
}

void QXCommonController::noteUnlocked(const std::string& noteId) {
    if (noteId == openId_) setupCommonTextViewDataCommonModel(noteId);
    // The rows of the note name it by its text now.
    menubarView_->setListArray(QXCommonNoteQuery::rows(folder_));
    menubarView_->setOpenedId(openId_);
}
