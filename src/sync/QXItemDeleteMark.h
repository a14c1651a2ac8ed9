#pragma once
#include "model/QXDate.h"
#include "storage/orm/DBWhere.h"
#include "sync/QXRecordRequest.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// An item whose delete has left and not been answered. The delete marks the item's row first
// (`delete_at`, the time it was asked): the lists leave it out, no push sends an edit of it
// (an update arriving after the delete would find the item gone and make it a new one), and a
// pull does not replace it (a pulled deletion removes it).
//
// An answer decides: gone (or "NoteNotFound") removes the row; a refusal, a refused
// connection or an HTTP error clears the mark. A delete that got no answer (cut off by a logout
// or the quit, its connection lost or timed out: QXRecordRequest::wasUnanswered; or the program
// killed) leaves the mark: the server may have deleted the item or not. The next push asks the
// server for each such item (settle): the row goes with the item, or, when the server still has it,
// the mark is cleared and what was stored on the row meanwhile (the typing a screen held for it)
// goes with that push.
//
// The traits T give Item and kPath (the item path; a GET of it with "chunk_id" answers the
// live item or "NoteNotFound").
template <class T> class QXItemDeleteMark {
public:
    using Item = typename T::Item;

    // Marks the stored row before its delete leaves; the delete counts as on its way until
    // answered() (settle leaves it alone meanwhile).
    static void mark(const Item& item) {
        {
            std::lock_guard lock(onTheirWay().mutex);
            onTheirWay().keys.insert(key(item.note_id, item.chunk_id));
        }
        auto row = Item::searchSingleWithWhere(byKey(item.note_id, item.chunk_id));
        if (!row || row->delete_at != 0) return;
        row->delete_at = QXDate::nowMicrosecondsTimeInterval();
        row->updateToDB();
    }
    // The delete's request has ended (answered or not).
    static void answered(const Item& item) {
        std::lock_guard lock(onTheirWay().mutex);
        onTheirWay().keys.erase(key(item.note_id, item.chunk_id));
    }
    // The delete failed: the row stands again, with whatever was stored on it meanwhile.
    static void unmark(const std::string& noteId, const std::string& chunkId) {
        auto row = Item::searchSingleWithWhere(marked(noteId, chunkId));
        if (!row) return;
        row->delete_at = 0;
        row->updateToDB();
    }
    // The item is gone on the server: its row goes (while it is still marked).
    static bool drop(const std::string& noteId, const std::string& chunkId) {
        return Item::deleteWithWhere(marked(noteId, chunkId));
    }
    // The row is marked: its delete is on its way, or its answer never came.
    static bool isMarked(const std::string& noteId, const std::string& chunkId) {
        return Item::rowCountWithWhere(marked(noteId, chunkId)) > 0;
    }

    // Asks the server about every marked item whose delete is not on its way in this run, and
    // settles it as above. Completes once (on the main queue when it asked anything), YES when
    // every such item was settled; an item the server did not answer for stays marked for the
    // next push.
    static void settle(std::function<void(bool ok)> done) {
        std::vector<std::shared_ptr<Item>> open;
        for (auto& row : Item::searchWithWhere(DBWhere("delete_at <> 0 and isLocal = 0"))) {
            std::lock_guard lock(onTheirWay().mutex);
            if (!onTheirWay().keys.contains(key(row->note_id, row->chunk_id)))
                open.push_back(std::move(row));
        }
        if (open.empty()) {
            if (done) done(true);
            return;
        }
        struct Round {
            std::atomic<std::size_t> left;
            std::atomic<bool> ok{true};
            std::function<void(bool)> done;
        };
        auto round = std::make_shared<Round>();
        round->left = open.size();
        round->done = std::move(done);
        auto finish = [round](bool settled) {
            if (!settled) round->ok = false;
            if (round->left.fetch_sub(1) == 1 && round->done) round->done(round->ok.load());
        };
        for (const auto& row : open) {
            const std::string noteId = row->note_id, chunkId = row->chunk_id;
            QXRecordRequest::send(
                QXRecordRequest::Verb::Get, QXRecordRequest::url(T::kPath, {{"chunk_id", chunkId}}),
                std::nullopt,
                [noteId, chunkId, finish](const qx::Value& reply) {
                    finish(settleWith(noteId, chunkId, reply));
                },
                [finish] { finish(false); });
        }
    }

private:
    struct Registry {
        std::mutex mutex;
        std::set<std::string> keys;
    };
    static Registry& onTheirWay() {
        static Registry registry;
        return registry;
    }
    static std::string key(const std::string& noteId, const std::string& chunkId) {
        return noteId + '\n' + chunkId;
    }
    static DBWhere byKey(const std::string& noteId, const std::string& chunkId) {
        return DBWhere("note_id = ? and chunk_id = ?", {qx::Value(noteId), qx::Value(chunkId)});
    }
    static DBWhere marked(const std::string& noteId, const std::string& chunkId) {
        return DBWhere("note_id = ? and chunk_id = ? and delete_at <> 0",
                       {qx::Value(noteId), qx::Value(chunkId)});
    }
    // The server's answer about one marked item.
    static bool settleWith(const std::string& noteId, const std::string& chunkId,
                           const qx::Value& reply) {
        const std::string code = QXRecordRequest::code(reply);
        if (code == QXRecordRequest::kNoteNotFound) return drop(noteId, chunkId);
        const qx::Value* chunk = QXRecordRequest::object(reply, "chunk");
        if (code != QXRecordRequest::kSuccess || !chunk) return false;
        if (QXRecordRequest::integer(*chunk, "delete_at").value_or(0) != 0)
            return drop(noteId, chunkId);
        unmark(noteId, chunkId);
        return true;
    }
};
