#include "screens/notes/QXTimelineControllerBridge.h"

#include "model/QXDate.h"
#include "model/QXProjectConfigTools.h"
#include "model/ui/QXColorUI.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Popover.h"
#include "screens/notes/MonthCalendarCell.h"
#include "screens/notes/QXGoneNoteKeeper.h"
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXPrivacyCover.h"
#include "screens/notes/QXTimelineItemAdder.h"
#include "screens/notes/QXTimelineItemModel.h"
#include "screens/notes/QXTimelineTypingRecovery.h"
#include "screens/notes/editor/RTENoteBody.h"
#include "screens/notes/editor/RichTextEditor.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXTimelineRequestModel.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXPromptWindowController.h"
#include "widgets/QXTextField.h"
#include "widgets/QXWidgetColors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>

#include <algorithm>

void QXTimelineController::viewShown() {
    // A hidden screen reads nothing; while it was hidden a refresh or a pull on another tab
    // may have changed its tables: it reads them now, keeping the open note, the open item and
    // what the editor holds.
    if (!stale_) return;
    searchTimelineData();
}

void QXTimelineController::loadTimelineLocal() {
    if (!root_) return;
    if (!root_->isVisible()) {
        stale_ = true;
        return;
    }
    stale_ = false;
    addFieldFollowsOpenNote();
    const auto note = openNote();
    const bool locked = openNoteLocked();
    // Covers for every locked note, with or without items.
    privacyView_->coverNote(note ? note->note_id : std::string(),
                            note ? note->privacy : std::string(),
                            note ? note->theme : std::string());
    leftPrivacyView_->setVisible(locked);
    if (locked) {
        // The list pane's cover in the colour of the editor's (which may draw a picture).
        const auto color =
            QXProjectConfigTools::searchColorBackgroundColorToThemeShared(note->theme);
        const QColor back =
            QXColorUI::hexStringToColor(color && !color->empty() ? *color : "#FFFFFF");
        leftPrivacyView_->setStyleSheet(QStringLiteral("background: %1;").arg(back.name()));
    }
    // The rows need no body: only the open item's is read (and parsed) below. Items of one
    // minute stand newest first, as an add puts them: a conflict copy (made 1 µs before its
    // original) right after the original.
    std::vector<std::shared_ptr<QXTimelineChunksModel>> items;
    if (note && !locked)
        items = QXTimelineChunksModel::searchWithSQL(
            std::string("SELECT note_id, chunk_id, content_text, remind_year, remind_month,"
                        " remind_day, remind_hour, remind_minute, remind_sms, remind_popup,"
                        " create_at FROM @t WHERE delete_at = 0 AND note_id = ? ORDER BY ") +
                QXTimelineChunksModel::kListOrder,
            {qx::Value(QXCurrentNoteId::of(note->note_id))});
    placeAddedOnTop(items);
    // The open item by id (its create may have given it the server's id), else the first.
    std::shared_ptr<QXTimelineChunksModel> open;
    if (!items.empty() && !openItem_.chunk_id.empty()) {
        if (auto stored = QXTimelineItemSaver::stored(openItem_);
            stored && stored->note_id == note->note_id)
            open = stored;
    }
    if (!open && !items.empty())
        open = QXTimelineItemSaver::stored(QXTimelineItemSaver::keyOf(*items.front()));

    loading_ = true;
    std::vector<QXTimelineItemRow> rows;
    rows.reserve(items.size());
    for (const auto& item : items)
        rows.push_back(QXTimelineItemRow::of(*item));
    itemModel_->setNow(QXDate::nowSecondsTimeInterVal());
    itemModel_->setRows(std::move(rows));
    addView_->setVisible(note != nullptr);
    addTF_->setReadOnly(locked || !note);
    titleLab_->setText(note && !locked ? QString::fromStdString(note->title) : QString());
    const auto border =
        note ? QXProjectConfigTools::configTools()->searchBorderSelToTheme(note->theme)
             : std::nullopt;
    const QColor titleColor = border ? QXColorUI::hexStringToColor(*border) : QColor();
    titleLab_->setStyleSheet(
        QStringLiteral("font-size: 16px; font-weight: bold; color: %1;")
            .arg((titleColor.isValid() ? titleColor : QXWidgetColors::text()).name()));
    loading_ = false;
    showItem(open);
}

void QXTimelineController::showItem(const std::shared_ptr<QXTimelineChunksModel>& item) {
    loading_ = true;
    if (!item) {
        // Nothing open: what is pending goes into the old item (nothing when it is gone).
        autosave_.saveNow();
        openItem_ = {};
        clearEditor();
    } else {
        const auto previous =
            openItem_.chunk_id.empty() ? nullptr : QXTimelineItemSaver::stored(openItem_);
        const bool sameItem = previous && previous->chunk_id == item->chunk_id;
        if (!sameItem) autosave_.saveNow();
        openItem_ = QXTimelineItemSaver::keyOf(*item);
        remindBtn_->show();
        textView_->setReadOnly(false);
        textView_->setFocusPolicy(Qt::StrongFocus);
        refreshRemindTitle(*item);
        // The editor keeps what it holds unless the stored text changed elsewhere while
        // nothing was pending here.
        const bool keep =
            sameItem && (autosave_.hasPendingChange() || item->content() == shownBody_);
        if (!keep) {
            shownBody_ = item->content();
            if (!textView_->loadBody(item->content(), RTEBodyFlavour::Plain))
                textView_->clearText();
        }
    }
    itemModel_->setOpenedId(openItem_.chunk_id);
    if (const auto row = itemModel_->rowOfId(openItem_.chunk_id))
        tableView_->selectRow(*row);
    else
        tableView_->clearSelection();
    loading_ = false;
}

void QXTimelineController::clearEditor() {
    remindBtn_->hide();
    remindBtn_->setText({});
    shownBody_.clear();
    textView_->clearText();
    textView_->setReadOnly(true);
    textView_->setFocusPolicy(Qt::NoFocus);
}

void QXTimelineController::refreshRemindTitle(const QXTimelineChunksModel& item) {
    remindBtn_->setText(QXTimelineRemindText::title(QXTimelineRemind::of(item)));
}

void QXTimelineController::openItem(const std::string& chunkId) {
    if (chunkId.empty() || !itemModel_->rowOfId(chunkId)) return;
    if (chunkId == openItem_.chunk_id) return;
    autosave_.saveNow();
    auto item = QXTimelineItemSaver::stored({openNoteId_, chunkId, 0});
    if (!item) {
        loadTimelineLocal();
        return;
    }
    showItem(item);
}

void QXTimelineController::textViewEditingDidComplete() {
    autosave_.saveNow();
}

std::optional<QXTypingJournal::Entry> QXTimelineController::journalEntry() const {
    if (!root_ || openItem_.chunk_id.empty() || !autosave_.hasPendingChange()) return std::nullopt;
    // The body as the plain writer makes it, without the save's picture uploads: a journal
    // sends nothing. The privacy stays unknown (empty) when the note is no longer stored.
    const auto note = openNote();
    QXTypingJournal::Entry entry{
        .note_id = QXCurrentNoteId::of(openItem_.note_id.empty() ? openNoteId_ : openItem_.note_id),
        .body = RTENoteBody::write(*textView_->document(), RTEBodyFlavour::Plain, nullptr),
        .base_digest = QXTypingJournal::bodyDigest(shownBody_),
        .privacy = note ? (note->privacy == "on" ? "on" : "off") : "",
        .chunk_id = openItem_.chunk_id,
        .create_at = openItem_.create_at};
    return entry;
}

void QXTimelineController::recoverJournal() {
    // Typing a killed run journaled but never saved is stored now, before the notes are read,
    // and its item is opened. Typing of a note gone since is in a new note: the user is told.
    const auto recovery = QXTimelineTypingRecovery::recover();
    if (!recovery.chunk_id.empty()) {
        openNoteId_ = recovery.note_id;
        openItem_ = {recovery.note_id, recovery.chunk_id, recovery.create_at};
    }
    if (recovery.keptAsNewNote.empty()) return;
    std::weak_ptr<bool> alive = alive_;
    qx::dispatch::Queue::main()->async([this, alive] {
        if (alive.lock()) showAlert(QXGoneNoteKeeper::kKeptMessage);
    });
}

void QXTimelineController::updateTimelineChunkData() {
    if (!root_ || openItem_.chunk_id.empty()) return;
    const std::string body = textView_->saveBody(RTEBodyFlavour::Plain);
    std::weak_ptr<bool> alive = alive_;
    const auto outcome = QXTimelineItemSaver::saveContent(
        openItem_, body, shownBody_, [this, alive](bool, QXTimelineItemSaver::ItemPtr) {
            if (alive.lock()) itemSaved();
        });
    // The item holds the text now (or a copy beside it does, or the user was given it with
    // the refusal of a gone item): the journal has done its part.
    journal_.clear();
    if (outcome == QXTimelineItemSaver::Outcome::Gone) return refuseEditOfGone(body);
    // The item took another device's text since the editor was filled: the typing is a copy
    // beside it now, and the reload shows the item's text in the editor (shownBody_ stays the
    // older text, so the editor is refilled) and the copy in the list.
    if (outcome == QXTimelineItemSaver::Outcome::KeptBeside) return itemSaved();
    shownBody_ = body;
    // The row is stored already: the table shows the new text now.
    if (outcome == QXTimelineItemSaver::Outcome::Saved) itemSaved();
}

void QXTimelineController::refuseEditOfGone(const std::string& body) {
    const std::string noteId =
        QXCurrentNoteId::of(openItem_.note_id.empty() ? openNoteId_ : openItem_.note_id);
    const bool typed = body != shownBody_;
    shownBody_ = body;
    // Deleted meanwhile (the item, or its note with a folder or on another device): a save
    // never brings it back, and typing is never dropped without a word. The text goes to the
    // clipboard, so it can be put elsewhere.
    if (typed) {
        QXTimelineChunksModel kept;
        kept.setContent(body);
        if (!kept.content_text.empty())
            QGuiApplication::clipboard()->setText(QString::fromStdString(kept.content_text));
        showAlert(QXTimelineItemAdder::noteIsStored(noteId) ? kItemGoneMessage : kNoteGoneMessage);
    }
    // What is shown follows what is stored (after the caller, which may be reading already).
    std::weak_ptr<bool> alive = alive_;
    qx::dispatch::Queue::main()->async([this, alive] {
        if (alive.lock()) searchTimelineData();
    });
}

void QXTimelineController::itemSaved() {
    // Reads the rows again; the editor keeps its text (and whatever was typed meanwhile).
    loadTimelineLocal();
}

void QXTimelineController::textFieldEnterKeyPressed() {
    if (!root_) return;
    const QString text = addTF_->text();
    const auto note = openNote();
    if (text.trimmed().isEmpty() || !note || openNoteLocked()) return;
    std::weak_ptr<bool> alive = alive_;
    // The answer may come before add returns (an item left for the push is answered at once).
    auto answer = std::make_shared<std::shared_ptr<QXTimelineChunksModel>>();
    auto added = std::make_shared<bool>(false);
    const auto item = QXTimelineItemAdder::add(
        {note->note_id, note->team_id, note->team_role}, text.toStdString(),
        [this](const std::string& message) { showAlert(message); },
        [this, alive, answer, added](bool, std::shared_ptr<QXTimelineChunksModel> made) {
            *answer = made;
            if (alive.lock() && *added) itemAnswered(made);
        });
    if (!item) {
        // Refused because the note is gone (a folder delete, another device): the field keeps
        // the line, and the screen reads what is stored. A refused add (500 items) keeps it
        // too, for the user to move elsewhere.
        if (!QXTimelineItemAdder::noteIsStored(note->note_id)) searchTimelineData();
        return;
    }
    // The item is stored: it is listed now, and the field takes the next line at once. Its
    // create goes out in the background (after its note's, for a note still being created).
    *added = true;
    addTF_->clear();
    showAdded(*answer ? *answer : item);
}

void QXTimelineController::showAdded(const std::shared_ptr<QXTimelineChunksModel>& item) {
    item->note_id = QXCurrentNoteId::of(item->note_id);
    // The new item goes to the top of the list, in view.
    if (item->note_id == openNoteId_) {
        if (addedNoteId_ != openNoteId_) addedOnTop_.clear();
        addedNoteId_ = openNoteId_;
        addedOnTop_.insert(addedOnTop_.begin(), item->create_at);
    }
    loadTimelineLocal();
    showRow(item->chunk_id);
}

void QXTimelineController::itemAnswered(const std::shared_ptr<QXTimelineChunksModel>& item) {
    // The row listed since the add follows the answer: the server's ids, or gone with a note
    // the server no longer has. It keeps its place (added on top by its create time).
    loadTimelineLocal();
    if (item && QXCurrentNoteId::same(item->note_id, openNoteId_)) showRow(item->chunk_id);
}

void QXTimelineController::addFieldFollowsOpenNote() {
    addTF_->setReadOnly(openNoteId_.empty() || openNoteLocked());
}

void QXTimelineController::placeAddedOnTop(
    std::vector<std::shared_ptr<QXTimelineChunksModel>>& items) {
    if (addedNoteId_ != openNoteId_) {
        addedNoteId_.clear();
        addedOnTop_.clear();
    }
    if (addedOnTop_.empty()) return;
    auto rank = [this](const QXTimelineChunksModel& item) {
        const auto at = std::find(addedOnTop_.begin(), addedOnTop_.end(), item.create_at);
        return at == addedOnTop_.end() ? addedOnTop_.size() : std::size_t(at - addedOnTop_.begin());
    };
    std::stable_sort(items.begin(), items.end(),
                     [&](const auto& a, const auto& b) { return rank(*a) < rank(*b); });
}

void QXTimelineController::showRow(const std::string& chunkId) {
    if (const auto row = itemModel_->rowOfId(chunkId))
        tableView_->scrollTo(itemModel_->index(*row), QAbstractItemView::EnsureVisible);
}

void QXTimelineController::showItemMenu(const QPoint& position) {
    const QModelIndex index = tableView_->indexAt(position);
    if (!index.isValid()) return;
    auto menu = itemMenu(index.data(QXTimelineItemModel::ChunkIdRole).toString().toStdString());
    if (menu) menu->exec(tableView_->viewport()->mapToGlobal(position));
}

std::unique_ptr<QMenu> QXTimelineController::itemMenu(const std::string& chunkId) {
    if (!itemModel_->rowOfId(chunkId)) return nullptr;
    auto menu = std::make_unique<QMenu>(QString::fromUtf8(kItemMenuTitle));
    menu->setStyleSheet(QXNoteListColumn::menuStyleSheet());
    std::weak_ptr<bool> alive = alive_;
    for (const char* entry : {kCopy, kDelete}) {
        menu->addAction(QString::fromUtf8(entry), [this, alive, chunkId, entry] {
            if (alive.lock()) chooseItemEntry(chunkId, entry);
        });
        menu->addSeparator();
    }
    return menu;
}

void QXTimelineController::chooseItemEntry(const std::string& chunkId, const std::string& entry) {
    // The item as stored now; one no longer listed does nothing.
    auto item = QXTimelineItemSaver::stored({openNoteId_, chunkId, 0});
    if (!item || !itemModel_->rowOfId(chunkId)) return;
    if (entry == kCopy) {
        if (item->chunk_id == openItem_.chunk_id) autosave_.saveNow();
        if (auto fresh = QXTimelineItemSaver::stored({openNoteId_, chunkId, 0})) item = fresh;
        QGuiApplication::clipboard()->setText(QString::fromStdString(item->content_text));
    } else if (entry == kDelete) {
        confirmDelete(chunkId);
    }
}

void QXTimelineController::confirmDelete(const std::string& chunkId) {
    prompt_ = std::make_shared<QXPromptWindowController>();
    prompt_->setContent(QStringLiteral("是否确认%1").arg(QString::fromUtf8(kDelete)),
                        QStringLiteral("确定"), QStringLiteral("取消"));
    std::weak_ptr<bool> alive = alive_;
    prompt_->promptController()->doublePromptBlock = [this, alive, chunkId](long value) {
        if (alive.lock() && value == 1) deleteItem(chunkId);
    };
    prompt_->beginSheetModalForWindow(root_->window());
}

void QXTimelineController::deleteItem(const std::string& chunkId) {
    // Pending text is stored before anything goes; nothing is saved into an item once gone.
    // The open item's own text is stored without an update: an update racing the deletion
    // would find the item gone on the server and bring it back as a new one. Should the
    // deletion fail, the next push sends the text.
    if (chunkId == openItem_.chunk_id && autosave_.hasPendingChange()) {
        autosave_.discard();
        QXTimelineItemSaver::storeContentLocally(openItem_,
                                                 textView_->saveBody(RTEBodyFlavour::Plain));
        journal_.clear();
    } else {
        autosave_.saveNow();
    }
    auto item = QXTimelineItemSaver::stored({openNoteId_, chunkId, 0});
    if (!item) return;
    std::weak_ptr<bool> alive = alive_;
    QXTimelineRequestModel::loadDeleteChunkModel(
        item, [this, alive, item](bool ok, const qx::Value&) {
            if (!alive.lock()) return;
            // A delete cut off before its answer (a logout, a lost connection) leaves the row
            // marked: the item stays out of the list, as the user asked, and the next push sends
            // the delete again. A refused one leaves the item listed, its text stored.
            if (!ok && !QXTimelineRequestModel::isChunkDeleteOpen(*item)) return;
            if (item->chunk_id == openItem_.chunk_id) {
                autosave_.discard();
                openItem_ = {};
            }
            // Another item's deletion keeps the open item and what its editor holds.
            loadTimelineLocal();
        });
}

void QXTimelineController::calendarEvent() {
    auto item = QXTimelineItemSaver::stored(openItem_);
    if (!root_ || !item || openNoteLocked()) return;
    if (!calendarPopover_) {
        // Made once and reused.
        calendarPopover_ = std::make_unique<qx::ui::Popover>();
        calendarView_ = new MonthCalendarView;
        calendarView_->setDelegate(bridge_);
        calendarPopover_->setContentView(calendarView_);
        calendarPopover_->setBehavior(qx::ui::Popover::Behavior::Transient);
    }
    const QXTimelineRemind remind = QXTimelineRemind::of(*item);
    const auto day = remind.date();
    calendarView_->setDate(day.value_or(MonthCalendarCell::today()));
    calendarView_->setSelectedDate(day);
    calendarView_->remindPreset(item->remind_sms, item->remind_popup,
                                remind.time().value_or(QTime()));
    calendarPopover_->showRelativeToRect(QRect(), remindBtn_, qx::ui::Popover::Edge::MaxY);
}

void QXTimelineController::didSelectDate(std::optional<QDate> day, const std::string& remind_sms,
                                         const std::string& remind_popup, QTime time) {
    if (calendarPopover_) calendarPopover_->close();
    auto item = QXTimelineItemSaver::stored(openItem_);
    if (!root_ || !item) return;
    // Only the reminder goes onto the item as stored now; the text is saved on its own.
    autosave_.saveNow();
    const QXTimelineRemind picked =
        QXTimelineRemind::of(*item).picked(day, time, remind_sms, remind_popup);
    // An item given a reminder goes to its place in time.
    std::erase(addedOnTop_, item->create_at);
    std::weak_ptr<bool> alive = alive_;
    const auto outcome = QXTimelineItemSaver::saveRemind(
        openItem_, picked, [this, alive](bool, QXTimelineItemSaver::ItemPtr) {
            if (alive.lock()) itemSaved();
        });
    if (outcome == QXTimelineItemSaver::Outcome::Saved) itemSaved();
}
