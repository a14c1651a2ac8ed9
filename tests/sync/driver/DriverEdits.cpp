#include "DriverEdits.h"

#include "model/QXCommonModel.h"
#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "platform/dispatch/MainLoop.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXFolderRequestModel.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <chrono>
#include <memory>

namespace {

// Waits (pumping the main queue) for one completion; the request layer's own time-out ends
// every request long before this.
bool waitFor(const bool& done) {
    return qx::dispatch::MainLoop::runUntil([&] { return done; }, std::chrono::minutes(2));
}

std::string contentOf(const std::string& text) {
    qx::Dictionary content{{"text", qx::Value(text)}};
    return qx::Value(content).toJSON().value_or("{}");
}

DBWhere byTitle(const std::string& title) {
    return DBWhere("title = ?", {qx::Value(title)});
}

// The outcome word of a create or edit: stored and acknowledged, or left pending.
template <class Record> std::string pendingWord(bool ok, const Record& record) {
    if (ok && !record.isLocal && !record.isUpdate) return "ok";
    return "pending";
}

template <class Note, class Create>
std::shared_ptr<Note> createNote(const std::string& title, const std::string& text, Create create,
                                 std::string& outcome) {
    auto note = std::make_shared<Note>();
    note->title = title;
    note->setContent(contentOf(text.empty() ? title : text));
    note->privacy = "off";
    bool done = false;
    bool ok = false;
    create(note, [&](bool success, const qx::Value&, std::shared_ptr<Note>) {
        ok = success;
        done = true;
    });
    if (!waitFor(done)) ok = false;
    outcome = pendingWord(ok, *note);
    return note;
}

template <class Item, class Create>
std::string createItems(const std::string& noteId, int count, const std::string& title,
                        Create create) {
    std::string outcome = "ok";
    for (int i = 1; i <= count; ++i) {
        auto item = std::make_shared<Item>();
        item->note_id = noteId;
        item->setContent(contentOf(title + " item " + std::to_string(i)));
        bool done = false;
        bool ok = false;
        create(item, [&](bool success, std::shared_ptr<Item>) {
            ok = success;
            done = true;
        });
        if (!waitFor(done) || !ok || item->isLocal) outcome = "pending";
    }
    return outcome;
}

template <class Note, class Update>
std::optional<std::string> editNote(const std::string& title, const std::string& text,
                                    Update update) {
    auto note = Note::searchSingleWithWhere(byTitle(title));
    if (!note) return std::nullopt;
    note->setContent(contentOf(text));
    bool done = false;
    bool ok = false;
    update(note, [&](bool success, const qx::Value&, std::shared_ptr<Note>) {
        ok = success;
        done = true;
    });
    if (!waitFor(done)) ok = false;
    return pendingWord(ok, *note);
}

template <class Note, class Remove>
std::optional<std::string> deleteNote(const std::string& title, Remove remove) {
    auto note = Note::searchSingleWithWhere(byTitle(title));
    if (!note) return std::nullopt;
    bool done = false;
    bool ok = false;
    remove(note, [&](bool success, const qx::Value&) {
        ok = success;
        done = true;
    });
    if (!waitFor(done)) ok = false;
    return std::string(ok ? "ok" : "failed");
}

// Replaces the text of the first item (by create time, then id) of the note titled `title`.
template <class Note, class Item, class Update>
std::optional<std::string> editFirstItem(const std::string& title, const std::string& text,
                                         Update update) {
    auto note = Note::searchSingleWithWhere(byTitle(title));
    if (!note) return std::nullopt;
    auto item = Item::searchSingleWithWhere(
        DBWhere("note_id = ? and delete_at = 0", {qx::Value(note->note_id)}),
        "create_at, chunk_id");
    if (!item) return std::nullopt;
    item->setContent(contentOf(text));
    bool done = false;
    bool ok = false;
    update(item, [&](bool success, std::shared_ptr<Item>) {
        ok = success;
        done = true;
    });
    if (!waitFor(done)) ok = false;
    return pendingWord(ok, *item);
}

// The kind and id of the note titled `title`, if any.
std::optional<std::pair<std::string, std::string>> findNote(const std::string& title) {
    if (auto note = QXCommonModel::searchSingleWithWhere(byTitle(title)))
        return std::make_pair(std::string("common_note"), note->note_id);
    if (auto note = QXTodoModel::searchSingleWithWhere(byTitle(title)))
        return std::make_pair(std::string("todo_note"), note->note_id);
    if (auto note = QXTimelineModel::searchSingleWithWhere(byTitle(title)))
        return std::make_pair(std::string("timeline_note"), note->note_id);
    return std::nullopt;
}

std::shared_ptr<QXFolderModel> findFolder(const std::string& name) {
    return QXFolderModel::searchSingleWithWhere(DBWhere("folder_name = ?", {qx::Value(name)}));
}

} // namespace

bool DriverEdits::apply(const DriverScript& script, std::string& error) {
    for (const auto& edit : script.edits)
        if (!applyOne(edit, error)) return false;
    return true;
}

void DriverEdits::report(const DriverEdit& edit, const std::string& name,
                         const std::string& outcome) {
    static const char* names[] = {"common", "todo",   "timeline", "folder",   "move",
                                  "edit",   "delete", "bulk",     "bulkedit", "item"};
    print_("edit " + std::to_string(edit.line) + " " + names[static_cast<int>(edit.op)] + " " +
           name + " " + outcome);
}

bool DriverEdits::applyOne(const DriverEdit& edit, std::string& error) {
    using Op = DriverEdit::Op;
    auto missing = [&](const std::string& what) {
        error = "line " + std::to_string(edit.line) + ": no " + what;
        return false;
    };
    std::string outcome;
    switch (edit.op) {
    case Op::Common:
        createNote<QXCommonModel>(edit.name, edit.text, QXCommonRequestModel::loadCommonCreateModel,
                                  outcome);
        break;
    case Op::Todo: {
        auto note = createNote<QXTodoModel>(edit.name, {},
                                            QXTodoRequestModel::loadTodoCreateTodoModel, outcome);
        if (createItems<QXTodoChunksModel>(note->note_id, edit.count, edit.name,
                                           QXTodoRequestModel::loadTodoChunkCreateChunkModel) !=
            "ok")
            outcome = "pending";
        break;
    }
    case Op::Timeline: {
        auto note = createNote<QXTimelineModel>(
            edit.name, {}, QXTimelineRequestModel::loadTimelineCreateTimelineModel, outcome);
        if (createItems<QXTimelineChunksModel>(
                note->note_id, edit.count, edit.name,
                QXTimelineRequestModel::loadTimelineChunkCreateChunkModel) != "ok")
            outcome = "pending";
        break;
    }
    case Op::Folder: {
        auto folder = std::make_shared<QXFolderModel>();
        folder->folder_name = edit.name;
        if (!edit.target.empty()) {
            auto parent = findFolder(edit.target);
            if (!parent) return missing("folder \"" + edit.target + "\"");
            folder->parent_folder_id = parent->folder_id;
            folder->parent_folder_name = parent->folder_name;
        }
        bool done = false;
        bool ok = false;
        QXFolderRequestModel::loadFolderCreateFolderModel(
            folder, [&](bool success, const qx::Value&, QXFolderRequestModel::FolderPtr) {
                ok = success;
                done = true;
            });
        if (!waitFor(done)) ok = false;
        outcome = pendingWord(ok, *folder);
        break;
    }
    case Op::Move: {
        auto note = findNote(edit.name);
        if (!note) return missing("note \"" + edit.name + "\"");
        auto folder = findFolder(edit.target);
        if (!folder) return missing("folder \"" + edit.target + "\"");
        auto link = std::make_shared<QXFolderNoteModel>();
        link->note_id = note->second;
        link->note_type = note->first;
        link->folder_id = folder->folder_id;
        link->parent_folder_id = folder->parent_folder_id;
        bool done = false;
        bool ok = false;
        QXFolderRequestModel::loadFolderMoveNoteModel(
            link, [&](bool success, const qx::Value&, QXFolderRequestModel::LinkPtr) {
                ok = success;
                done = true;
            });
        if (!waitFor(done)) ok = false;
        outcome = pendingWord(ok, *link);
        break;
    }
    case Op::Edit: {
        auto result =
            editNote<QXCommonModel>(edit.name, edit.text, QXCommonRequestModel::loadUpdateCommon);
        if (!result)
            result = editNote<QXTodoModel>(edit.name, edit.text,
                                           QXTodoRequestModel::loadTodoUpdateTodoModel);
        if (!result)
            result = editNote<QXTimelineModel>(
                edit.name, edit.text, QXTimelineRequestModel::loadTimelineUpdateTimelineModel);
        if (!result) return missing("note \"" + edit.name + "\"");
        outcome = *result;
        break;
    }
    case Op::Item: {
        auto result = editFirstItem<QXTodoModel, QXTodoChunksModel>(
            edit.name, edit.text, QXTodoRequestModel::loadTodoChunkUpdateChunkModel);
        if (!result)
            result = editFirstItem<QXTimelineModel, QXTimelineChunksModel>(
                edit.name, edit.text, QXTimelineRequestModel::loadTimelineChunkUpdateChunkModel);
        if (!result) return missing("item of note \"" + edit.name + "\"");
        outcome = *result;
        break;
    }
    case Op::Delete: {
        auto result = deleteNote<QXCommonModel>(edit.name, QXCommonRequestModel::loadDeleteCommon);
        if (!result)
            result =
                deleteNote<QXTodoModel>(edit.name, QXTodoRequestModel::loadTodoDeleteTodoModel);
        if (!result)
            result = deleteNote<QXTimelineModel>(
                edit.name, QXTimelineRequestModel::loadTimelineDeleteTimelineModel);
        if (!result) return missing("note \"" + edit.name + "\"");
        outcome = *result;
        break;
    }
    case Op::Bulk:
    case Op::BulkEdit:
        for (int i = 1; i <= edit.count; ++i) {
            const std::string title = edit.name + "-" + std::to_string(i);
            DriverEdit one = edit;
            one.op = edit.op == Op::Bulk ? Op::Common : Op::Edit;
            one.name = title;
            if (one.op == Op::Common) one.text.clear();
            if (!applyOne(one, error)) return false;
        }
        return true;
    }
    report(edit, edit.name, outcome);
    return true;
}
