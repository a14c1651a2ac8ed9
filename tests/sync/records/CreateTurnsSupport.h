#pragma once
// What the tests of a note's create share: each note kind driven by title, and a server whose
// answers of a path are held and let go in a chosen order.
#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXCommonModel.h"
#include "model/QXRecycleModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using qx::server::PathFault;
using NoteDone = std::function<void(bool ok)>;

DBWhere byNoteId(const std::string& id) {
    return DBWhere("note_id = ?", {qx::Value(id)});
}

// One note kind, as the tests drive it: by title, which every kind sends with its create and
// its update.
struct Kind {
    const char* noteType;
    const char* path; // create, update and delete of a note
    // Starts the create of a new note titled `title`; answers its temporary id.
    std::function<std::string(const std::string& title, NoteDone done)> create;
    // Saves the stored note (read by the id the caller holds) with a new title.
    std::function<void(const std::string& heldId, const std::string& title, NoteDone done)> save;
    std::function<void(const std::string& heldId, NoteDone done)> remove;
    // Flips the stored note's lock, as the list's menu does.
    std::function<void(const std::string& heldId, NoteDone done)> lock;
    // The stored note's lock ("on", "off"; "" when there is no such row).
    std::function<std::string(const std::string& id)> privacy;
    // The stored notes: (id, title, isLocal, isUpdate).
    std::function<std::vector<std::tuple<std::string, std::string, bool, bool>>()> rows;
    // The kind's push of pending rows and its watermark pull.
    std::function<void(std::function<void(bool)>)> push;
    std::function<void(std::function<void(bool)>)> pull;
};

template <class Note, class Create, class Update, class Remove, class Lock>
Kind kindOf(const char* noteType, const char* path, Create create, Update update, Remove remove,
            Lock lock) {
    Kind kind;
    kind.noteType = noteType;
    kind.path = path;
    // The caller's copy as a screen holds it: the row read by the id it knows, or its last copy
    // when that id was re-keyed meanwhile.
    auto copies = std::make_shared<std::map<std::string, std::shared_ptr<Note>>>();
    kind.create = [create, copies](const std::string& title, NoteDone done) {
        auto note = std::make_shared<Note>();
        note->title = title;
        note->privacy = "off";
        create(note, [done](bool ok, const qx::Value&, auto) { done(ok); });
        // As the screen that made it holds it: by its temporary id.
        (*copies)[note->note_id] = std::make_shared<Note>(*note);
        return (*copies)[note->note_id]->note_id;
    };
    auto held = [copies](const std::string& id) {
        auto row = Note::searchSingleWithWhere(byNoteId(id));
        if (row) (*copies)[id] = row;
        auto copy = (*copies)[id];
        return copy ? std::make_shared<Note>(*copy) : nullptr;
    };
    kind.save = [update, held](const std::string& id, const std::string& title, NoteDone done) {
        auto note = held(id);
        ASSERT_TRUE(note);
        note->title = title;
        update(note, [done](bool ok, const qx::Value&, auto) { done(ok); });
    };
    kind.remove = [remove, held](const std::string& id, NoteDone done) {
        auto note = held(id);
        ASSERT_TRUE(note);
        remove(note, [done](bool ok, const qx::Value&) { done(ok); });
    };
    kind.lock = [lock, held](const std::string& id, NoteDone done) {
        auto note = held(id);
        ASSERT_TRUE(note);
        lock(note, [done](bool ok, const qx::Value&, auto) { done(ok); });
    };
    kind.privacy = [](const std::string& id) {
        auto row = Note::searchSingleWithWhere(byNoteId(id));
        return row ? row->privacy : std::string();
    };
    kind.rows = [] {
        std::vector<std::tuple<std::string, std::string, bool, bool>> rows;
        for (const auto& row : Note::searchWithWhere(DBWhere()))
            rows.emplace_back(row->note_id, row->title, row->isLocal != 0, row->isUpdate != 0);
        return rows;
    };
    return kind;
}

std::vector<Kind> kinds() {
    std::vector<Kind> all = {
        kindOf<QXCommonModel>(
            "common_note", "/common_note", &QXCommonRequestModel::loadCommonCreateModel,
            &QXCommonRequestModel::loadUpdateCommon, &QXCommonRequestModel::loadDeleteCommon,
            &QXCommonRequestModel::loadUpdateCommonPrivacy),
        kindOf<QXTodoModel>("todo_note", "/upgrade/todo_note",
                            &QXTodoRequestModel::loadTodoCreateTodoModel,
                            &QXTodoRequestModel::loadTodoUpdateTodoModel,
                            &QXTodoRequestModel::loadTodoDeleteTodoModel,
                            &QXTodoRequestModel::loadTodoPrivacyUpdateTodoModel),
        kindOf<QXTimelineModel>("timeline_note", "/timeline_note",
                                &QXTimelineRequestModel::loadTimelineCreateTimelineModel,
                                &QXTimelineRequestModel::loadTimelineUpdateTimelineModel,
                                &QXTimelineRequestModel::loadTimelineDeleteTimelineModel,
                                &QXTimelineRequestModel::loadTimelinePrivacyUpdateTimelineModel),
    };
    all[0].push = &QXCommonRequestModel::loadSncLocalDispatchCommonCompleteBlock;
    all[0].pull = &QXCommonRequestModel::loadLatestCommonCompleteBlock;
    all[1].push = &QXTodoRequestModel::loadSncLocalDispatchTodoCompleteBlock;
    all[1].pull = &QXTodoRequestModel::loadLatestTodoCompleteBlock;
    all[2].push = &QXTimelineRequestModel::loadSncLocalDispatchTimelineCompleteBlock;
    all[2].pull = &QXTimelineRequestModel::loadLatestTimelineCompleteBlock;
    return all;
}

// In which order the held answers are let go.
enum class Release { OldestFirst, NewestFirst, AllAtOnce };

class CreateTurns : public RecordsTest {
protected:
    // Holds every answer of `path` until released.
    void holdAnswers(const std::string& path) {
        PathFault held;
        held.delay = std::chrono::minutes(1);
        server().setFault(path, held);
    }
    // Lets the held answers go as `release` says, one step at a time, until `done` holds and
    // nothing is in flight or waiting.
    bool releaseUntilSettled(Release release, const std::function<bool()>& done) {
        auto settled = [&] {
            return done() && QXHttpsRequest::requestsInFlight() == 0 &&
                   QXOutboxSender::waiting() == 0;
        };
        for (int step = 0; step < 50; ++step) {
            if (!waitUntil([&] { return server().heldReplies() > 0 || settled(); })) return false;
            if (server().heldReplies() == 0) {
                // A completion may start the next request from the main queue.
                settle();
                settle();
                if (settled()) return true;
                continue;
            }
            // Several requests on their way at once are all held before any is let go.
            waitUntil([&] {
                return server().heldReplies() >=
                       static_cast<int>(QXHttpsRequest::requestsInFlight());
            });
            const auto held = server().heldRequests();
            if (held.empty()) continue;
            int turn = 0; // all
            if (release == Release::AllAtOnce || held.size() == 1)
                server().releaseHeldReplies();
            else
                server().releaseHeldReply(turn = release == Release::OldestFirst
                                                     ? held.begin()->first
                                                     : held.rbegin()->first);
            // Until the released answers have left the server.
            if (!waitUntil([&] {
                    const auto now = server().heldRequests();
                    if (turn) return now.count(turn) == 0;
                    for (const auto& [t, _] : held)
                        if (now.count(t)) return false;
                    return true;
                }))
                return false;
            settle();
        }
        return false;
    }
};

} // namespace
