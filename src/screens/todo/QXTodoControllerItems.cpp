// The item table's actions: choosing a row, the check button, the row menu (copy, pin, give
// up, delete) and adding an item.
#include "screens/todo/QXTodoController.h"

#include "model/QXDate.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXPrivacyCover.h"
#include "screens/notes/QXTimelineItemAdder.h"
#include "screens/todo/QXTodoAddField.h"
#include "screens/todo/QXTodoChunksTableModel.h"
#include "sync/QXNoteRows.h"
#include "sync/QXTemporaryId.h"
#include "sync/QXTodoRequestModel.h"
#include "widgets/QXPromptWindowController.h"
#include "widgets/QXTextField.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTableView>

#include <algorithm>

namespace {

constexpr const char* kCopy = "复制";
constexpr const char* kPin = "置顶";
constexpr const char* kUnpin = "取消置顶";
constexpr const char* kGiveUp = "放弃";
constexpr const char* kTakeBack = "取消放弃";
constexpr const char* kDelete = "删除";

} // namespace

QXTodoController::ItemPtr QXTodoController::recordOf(const RowPtr& row) const {
    if (!row) return nullptr;
    if (chunkModel_ && chunkModel_->chunk_id == row->chunk_id &&
        QXCurrentNoteId::same(chunkModel_->note_id, row->note_id))
        return chunkModel_;
    return row->record();
}

QXTodoController::ItemPtr QXTodoController::listedItem(const std::string& chunkId) const {
    const auto row = chunksModel_ ? chunksModel_->rowOfId(chunkId) : std::nullopt;
    return row ? recordOf(chunksModel_->itemAt(*row)) : nullptr;
}

void QXTodoController::tableViewSelectionDidChange(int row) {
    const RowPtr listed = chunksModel_->itemAt(row);
    // An empty selection keeps the open item.
    if (!listed) return;
    textViewEditingDidComplete();
    const ItemPtr item = recordOf(listed);
    if (!item) return;
    chunkModel_ = item;
    setupTodoChunkTextViewDataChunkModel(chunkModel_);
    highlightOpen();
}

void QXTodoController::openItemAt(int row) {
    selecting_ = true;
    tableView_->setCurrentIndex(chunksModel_->index(row, 0));
    selecting_ = false;
    tableViewSelectionDidChange(row);
}

void QXTodoController::afterCompletion() {
    loadTodoLocalCompleteBlock();
}

void QXTodoController::todoDoneEvent(const std::string& chunkId) {
    const ItemPtr item = listedItem(chunkId);
    if (!item || completion_.isInFlight(*item)) return;
    // The typing of the item shown is stored before the editor shows the checked item.
    textViewEditingDidComplete();
    chunkModel_ = item;
    setupTodoChunkTextViewDataChunkModel(item);
    highlightOpen();
    auto done = [this](QXTodoCompletion::Outcome) { afterCompletion(); };
    if (item->closed == "on")
        completion_.reopenTodoChunkModel(item, done);
    else
        completion_.doneTodoChunkModel(item, done);
}

std::vector<std::string> QXTodoController::menuEntries(const QXTodoChunksModel& item) {
    std::vector<std::string> entries{kCopy};
    if (item.done == "off" && item.closed == "on") entries.push_back(kTakeBack);
    if (item.done == "off" && item.closed != "on") {
        entries.push_back(item.top == "on" ? kUnpin : kPin);
        entries.push_back(kGiveUp);
    }
    entries.push_back(kDelete);
    return entries;
}

std::unique_ptr<QMenu> QXTodoController::itemMenu(const std::string& chunkId) {
    // The entries follow the item as stored now.
    const ItemPtr item = listedItem(chunkId);
    if (!item) return nullptr;
    auto menu = std::make_unique<QMenu>(QStringLiteral("待办便签"));
    menu->setStyleSheet(QXNoteListColumn::menuStyleSheet());
    std::weak_ptr<bool> alive = alive_;
    // Entries name the item by id: a reload while the menu is up never acts on another row.
    for (const std::string& entry : menuEntries(*item)) {
        menu->addAction(QString::fromStdString(entry), [this, alive, chunkId, entry] {
            if (alive.lock()) todoMenubarItemEvent(chunkId, entry);
        });
        menu->addSeparator();
    }
    return menu;
}

void QXTodoController::showItemMenu(int row, const QPoint& globalPos) {
    const RowPtr item = chunksModel_->itemAt(row);
    if (!item) return;
    if (auto menu = itemMenu(item->chunk_id)) menu->exec(globalPos);
}

void QXTodoController::todoMenubarItemEvent(const std::string& chunkId, const std::string& entry) {
    const ItemPtr item = listedItem(chunkId);
    if (!item) return;
    auto done = [this](QXTodoCompletion::Outcome) { afterCompletion(); };
    if (entry == kCopy) {
        QApplication::clipboard()->clear();
        QApplication::clipboard()->setText(QString::fromStdString(item->content_text));
    } else if (entry == kPin || entry == kUnpin) {
        setPinned(chunkId, entry == kPin);
    } else if (entry == kGiveUp) {
        textViewEditingDidComplete();
        completion_.closeTodoChunkModel(item, done);
    } else if (entry == kTakeBack) {
        textViewEditingDidComplete();
        completion_.reopenTodoChunkModel(item, done);
    } else if (entry == kDelete) {
        confirmDelete(item);
    }
}

void QXTodoController::setPinned(const std::string& chunkId, bool pinned) {
    const auto at = chunksModel_ ? chunksModel_->rowOfId(chunkId) : std::nullopt;
    const RowPtr listed = at ? chunksModel_->itemAt(*at) : nullptr;
    if (!listed) return;
    textViewEditingDidComplete();
    // The row as stored now takes only the pin, stored by the request before it leaves (a
    // change of the row: a reload shows it, and offline it stays pending for the next push).
    ItemPtr stored = listed->record();
    if (!stored) return;
    stored->top = pinned ? "on" : "off";
    stored->top_at = pinned ? QXDate::nowMicrosecondsTimeInterval() : 0;
    std::weak_ptr<bool> alive = alive_;
    QXTodoRequestModel::loadTodoChunkUpdateTopChunkModel(stored, [this, alive](bool, ItemPtr) {
        if (alive.lock()) loadTodoLocalCompleteBlock();
    });
    const int formerIndex = chunksModel_->rowOfId(chunkId).value_or(0);
    if (pinned) {
        // The pinned item goes to the top at once; the row at its former place opens.
        chunksModel_->place(*stored, 0);
        if (chunkModel_ && chunkModel_->chunk_id == chunkId) chunkModel_ = stored;
        if (editorItem_ && editorItem_->chunk_id == chunkId) editorItem_ = stored;
        openItemAt(std::min(formerIndex, int(chunksArray().size()) - 1));
    } else {
        chunksModel_->replace(*stored);
        if (chunkModel_ && chunkModel_->chunk_id == chunkId) chunkModel_ = stored;
        if (editorItem_ && editorItem_->chunk_id == chunkId) editorItem_ = stored;
        loadTodoLocalCompleteBlock();
    }
}

void QXTodoController::confirmDelete(const ItemPtr& item) {
    auto prompt = std::make_shared<QXPromptWindowController>();
    prompt->setContent(QStringLiteral("是否确认%1").arg(QString::fromUtf8(kDelete)),
                       QStringLiteral("确定"), QStringLiteral("取消"));
    prompt_ = prompt;
    std::weak_ptr<bool> alive = alive_;
    const std::string chunkId = item->chunk_id;
    prompt->promptController()->doublePromptBlock = [this, alive, chunkId](long value) {
        if (alive.lock() && value == 1) deleteItem(chunkId);
    };
    prompt->beginSheetModalForWindow(view_ ? view_->window() : nullptr);
}

void QXTodoController::deleteItem(const std::string& chunkId) {
    const ItemPtr item = listedItem(chunkId);
    if (!item) return;
    // The item's typing waits for the answer, in the editor or held apart when another row
    // opens: saved at once if the delete fails, dropped if the item is gone. Closing, quitting
    // or a logout meanwhile store it on the item's row, which the delete's outcome decides.
    deletingChunkIds_.insert(chunkId);
    std::weak_ptr<bool> alive = alive_;
    QXTodoRequestModel::loadDeleteChunkModel(item, [this, alive, item](bool ok, const qx::Value&) {
        if (!alive.lock()) return;
        deletingChunkIds_.erase(item->chunk_id);
        if (!ok && QXTodoRequestModel::isChunkDeleteOpen(*item)) {
            // No answer (a logout, a lost connection): the server may have deleted the item.
            // The typing goes onto its row, and the next push asks the server which it is.
            storeTypingOfItemBeingDeleted(item->chunk_id);
            if (view_) leaveListedItem(*item);
            return;
        }
        if (!ok) {
            // The row stays (the request layer told the user why), with what was typed in it.
            if (!view_) return;
            saveTypingAfterFailedDelete(item->chunk_id);
            // A reload while the delete was out left the item out: it is listed again.
            if (!chunksModel_->rowOfId(item->chunk_id)) loadTodoLocalCompleteBlock();
            return;
        }
        heldTyping_.erase(item->chunk_id);
        if (view_) leaveListedItem(*item);
    });
}

void QXTodoController::leaveListedItem(const QXTodoChunksModel& item) {
    const bool shown = editorItem_ && editorItem_->chunk_id == item.chunk_id &&
                       QXCurrentNoteId::same(editorItem_->note_id, item.note_id);
    if (shown) {
        lastTextChangeTime_ = 0;
        ++timerGeneration_;
        editorItem_ = nullptr;
    }
    // The journal names the item's typing (held or shown) unless the editor took keys since:
    // the item is gone as the user asked, and no start brings its typing back.
    if (lastTextChangeTime_ <= 0) journal_.clear();
    selecting_ = true; // the rows moving under the current one are no click
    chunksModel_->remove(item.chunk_id);
    selecting_ = false;
    if (shown || (chunkModel_ && QXCurrentNoteId::same(chunkModel_->note_id, item.note_id))) {
        chunkModel_ = chunksArray().empty() ? nullptr : recordOf(chunksArray().front());
        setupTodoChunkTextViewDataChunkModel(chunkModel_);
    }
    highlightOpen();
}

void QXTodoController::textFieldEnterKeyPressed() {
    const QString text = addTF_->text();
    // Cleared once the item is on its way (a second Return has nothing to add); a refused add
    // keeps the text.
    if (addItem(text.toStdString())) addTF_->clear();
}

bool QXTodoController::noteIsStored(const std::string& noteId) {
    return QXNoteRows::isLive<QXTodoModel>(noteId);
}

bool QXTodoController::addItem(const std::string& text) {
    if (!todoModel_ || isSmartList() || isLocked()) return false;
    return addItemTo(todoModel_, text);
}

bool QXTodoController::addItemTo(const NotePtr& note, const std::string& text) {
    if (text.empty() || !note) return false;
    // The note's id now: a create answered since the note was read re-keyed it.
    const std::string noteId = QXCurrentNoteId::of(note->note_id);
    if (!noteIsStored(noteId)) {
        // Deleted meanwhile (with its folder, from another device): the list follows.
        showAlert(kAddToGoneMessage);
        searchTodoData();
        return false;
    }
    const std::int64_t open = QXTodoChunksModel::rowCountWithWhere(QXNoteRows::openItemsOf(noteId));
    const auto verdict = QXTimelineItemAdder::verdict(open);
    if (verdict == QXTimelineItemAdder::Verdict::Refuse) {
        showAlert(QXTimelineItemAdder::kStopMessage);
        return false;
    }
    if (verdict == QXTimelineItemAdder::Verdict::AddWithAdvice)
        showAlert(QXTimelineItemAdder::kAdviceMessage);
    auto item = std::make_shared<QXTodoChunksModel>();
    item->note_id = noteId;
    item->setContent(QXTimelineItemAdder::body(text));
    const ItemPtr last =
        QXTodoChunksModel::searchSingleWithWhere(QXNoteRows::byNoteId(noteId), "sort desc");
    item->sort = last ? last->sort + 1 : 1;
    item->team_id = note->team_id;
    item->team_role = note->team_role;
    item->create_at = QXDate::nowMicrosecondsTimeInterval();
    item->update_at = QXDate::nowMicrosecondsTimeInterval();
    QXTodoCompletion::prepareNewItem(*item);
    // The temporary id is known here: a reload that read the pending row under it shows it
    // there, and the completion replaces that row, wherever it is, with the stored one.
    item->chunk_id = QXTemporaryId::nextUnused<QXTodoChunksModel>("chunk_id");
    const std::string temporaryId = item->chunk_id;
    std::weak_ptr<bool> alive = alive_;
    // The answer may come before the create returns (an item left for the push is answered
    // at once): then it is shown as answered.
    auto answered = std::make_shared<bool>(false);
    QXTodoRequestModel::loadTodoChunkCreateChunkModel(
        item, [this, alive, temporaryId, answered](bool, ItemPtr made) {
            *answered = true;
            if (alive.lock() && made && view_) showAddedItem(temporaryId, made);
        });
    // The create stored the pending row before its request left or began to wait (behind its
    // note's create): it is listed now, and the answer re-keys it where it stands.
    if (!*answered && view_) {
        const ItemPtr stored = QXTodoChunksModel::searchSingleWithWhere(
            QXNoteRows::byItemKey(item->note_id, temporaryId));
        if (stored) showAddedItem(temporaryId, stored);
    }
    return true;
}

void QXTodoController::showAddedItem(const std::string& temporaryId, const ItemPtr& made) {
    // An item sent before its note's create answered names the note's temporary id; the
    // re-key moved the item's row to the server id.
    made->note_id = QXCurrentNoteId::of(made->note_id);
    if (!todoModel_ || todoModel_->note_id != made->note_id) return;
    const bool storedNow = QXTodoChunksModel::rowCountWithWhere(
                               QXNoteRows::byItemKey(made->note_id, made->chunk_id)) > 0;
    selecting_ = true; // rows moving under the current one are no click
    const int at = chunksModel_->rowOfId(temporaryId).value_or(0);
    if (made->chunk_id != temporaryId) {
        chunksModel_->remove(temporaryId);
        followCreatedItem(temporaryId, *made);
    }
    if (storedNow) {
        // Still showing the note it was added to: the new row where the pending one stood
        // (first when none was listed).
        if (!chunksModel_->replace(*made)) chunksModel_->place(*made, at);
    } else {
        chunksModel_->remove(made->chunk_id);
    }
    selecting_ = false;
    // The first item of an empty note opens in the editor (the caret stays where it is: the
    // next item can be typed at once).
    if (storedNow && !chunkModel_) {
        chunkModel_ = made;
        setupTodoChunkTextViewDataChunkModel(chunkModel_);
    }
    highlightOpen();
    // The list shows the item just added, wherever it was scrolled to.
    if (const auto row = storedNow ? chunksModel_->rowOfId(made->chunk_id) : std::nullopt)
        tableView()->scrollTo(chunksModel_->index(*row, 0), QAbstractItemView::EnsureVisible);
    if (!storedNow) {
        // Gone: with its note when the server no longer has it (the user is told), or deleted
        // here before its create was sent.
        if (!noteIsStored(made->note_id)) showAlert(kAddToGoneMessage);
        searchTodoData();
    }
}
