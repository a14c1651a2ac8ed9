#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXRecycleModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRequestModel.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// A note deleted here whose answer never came (a logout, the quit, a lost connection) after
// the server had deleted it enters the recycle bin once its deletion is known: the next pull
// of its kind, or the full download of a sign-in, brings the deletion. Before, the pull removed
// the note like one deleted on another device, and nothing could restore it here.
namespace {

using qx::server::PathFault;
using Done = std::function<void(bool ok)>;
using DeleteDone = std::function<void(bool ok, const qx::Value& reply)>;

// One note kind, as the tests drive it.
struct Kind {
    const char* noteType;
    const char* path;
    // Creates a note online and answers its id.
    std::function<std::string(const std::string& title)> create;
    // Starts the delete of the stored note.
    std::function<void(const std::string& noteId, DeleteDone done)> remove;
    std::function<bool(const std::string& noteId)> stored;
    // The watermark pull of the kind.
    std::function<void(Done done)> pull;
};

class NoteDeleteCutOff : public RecordsTest {
protected:
    using Cut = RecordsTest::Cut;

    template <class Note, class Create, class Remove>
    static Kind kindOf(const char* noteType, const char* path, Create create, Remove remove,
                       std::function<void(Done)> pull) {
        Kind kind;
        kind.noteType = noteType;
        kind.path = path;
        kind.create = [create](const std::string& title) {
            auto note = std::make_shared<Note>();
            note->title = title;
            note->privacy = "off";
            Completion<bool, const qx::Value&, std::shared_ptr<Note>> made;
            create(note, made.block());
            EXPECT_TRUE(waitUntil([&] { return made.done(); }));
            EXPECT_TRUE(made.template get<0>()) << title;
            return note->note_id;
        };
        kind.remove = [remove](const std::string& noteId, DeleteDone done) {
            auto note = Note::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(noteId)}));
            ASSERT_TRUE(note);
            remove(note, std::move(done));
        };
        kind.stored = [](const std::string& noteId) {
            return Note::rowCountWithWhere(DBWhere("note_id = ?", {qx::Value(noteId)})) > 0;
        };
        kind.pull = std::move(pull);
        return kind;
    }

    static std::vector<Kind> kinds() {
        return {
            kindOf<QXCommonModel>("common_note", "/common_note",
                                  &QXCommonRequestModel::loadCommonCreateModel,
                                  &QXCommonRequestModel::loadDeleteCommon,
                                  &QXCommonRequestModel::loadLatestCommonCompleteBlock),
            kindOf<QXTodoModel>("todo_note", "/upgrade/todo_note",
                                &QXTodoRequestModel::loadTodoCreateTodoModel,
                                &QXTodoRequestModel::loadTodoDeleteTodoModel,
                                &QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock),
            kindOf<QXTimelineModel>(
                "timeline_note", "/timeline_note",
                &QXTimelineRequestModel::loadTimelineCreateTimelineModel,
                &QXTimelineRequestModel::loadTimelineDeleteTimelineModel,
                &QXTimelineRequestModel::loadLatestTimelineAndTimelineChunksCompleteBlock),
        };
    }

    // How the deletion becomes known after the sign-in: the kind's pull, or the sign-in's full
    // download followed by the refresh's pull (the full download drops the common and to-do
    // notes the server no longer lists; a timeline note it does not list stays for the pull).
    enum class Learn { Pull, FullDownload };

    bool learn(const Kind& kind, Learn how) {
        if (how == Learn::FullDownload) {
            Completion<bool> downloaded;
            QXRequestModel::loadAllNoteProgressBlock({}, downloaded.block());
            if (!waitUntil([&] { return downloaded.done(); }) || !downloaded.get<0>()) return false;
        }
        Completion<bool> pulled;
        kind.pull(pulled.block());
        return waitUntil([&] { return pulled.done(); }) && pulled.get<0>();
    }
    static std::shared_ptr<QXRecycleModel> recycled(const std::string& noteId) {
        return QXRecycleModel::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(noteId)}));
    }
    // Starts the delete with its answer held (or dropped), ends it as `cut` says, and signs in
    // again when the cut signed out.
    void deleteCutOff(const Kind& kind, const std::string& noteId, Cut cut, bool serverDeletes) {
        PathFault held;
        if (!serverDeletes) {
            // Answered instead of running the endpoint, and the answer waits: the note stays.
            held.code = "NoPermission";
            held.msg = "不允许";
        }
        held.delay = std::chrono::minutes(10); // the endpoint has run; the answer waits
        if (cut == Cut::ReplyLost) {
            held.delay = {};
            held.dropReplyAfterCommit = true;
        }
        held.times = 1;
        server().setFault(kind.path, held);
        Completion<bool, const qx::Value&> calls;
        kind.remove(noteId, calls.block());
        if (cut != Cut::ReplyLost)
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        cutOff(cut);
        awaitOnce(calls);
        EXPECT_FALSE(calls.get<0>());
        server().releaseHeldReplies();
        server().clearFaults();
        ASSERT_TRUE(runUntilIdle());
        settle();
        if (!QXAccountTools::account()) ASSERT_TRUE(signIn());
    }
};

TEST_F(NoteDeleteCutOff, ANoteDeletedOnTheServerEntersTheRecycleBinOnceItsDeletionIsKnown) {
    struct Case {
        const char* name;
        Cut cut;
        Learn learn;
    };
    const Case cases[] = {
        {"退出, then the pull", Cut::SignOut, Learn::Pull},
        {"退出, then the full download", Cut::SignOut, Learn::FullDownload},
        {"quit, then the pull", Cut::Quit, Learn::Pull},
        {"reply lost, then the pull", Cut::ReplyLost, Learn::Pull},
        {"reply lost, then the full download", Cut::ReplyLost, Learn::FullDownload},
    };
    for (const Kind& kind : kinds()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.noteType) + ": " + c.name);
            const std::string noteId = kind.create("删除的便签");
            deleteCutOff(kind, noteId, c.cut, true);
            ASSERT_NE(server()
                          .record(kind.noteType, userId(), noteId)
                          .value("delete_at", std::int64_t(0)),
                      0);
            EXPECT_FALSE(recycled(noteId));
            ASSERT_TRUE(learn(kind, c.learn));
            EXPECT_FALSE(kind.stored(noteId));
            auto record = recycled(noteId);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->note_type, kind.noteType);
            EXPECT_EQ(record->title, "删除的便签");
            EXPECT_NE(record->delete_at, 0);
        }
    }
}

TEST_F(NoteDeleteCutOff, ANoteTheServerKeptStaysAndMakesNoRecycleRecord) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        const std::string noteId = kind.create("留下的便签");
        deleteCutOff(kind, noteId, Cut::SignOut, false);
        ASSERT_TRUE(learn(kind, Learn::FullDownload));
        ASSERT_TRUE(learn(kind, Learn::Pull));
        EXPECT_TRUE(kind.stored(noteId));
        EXPECT_FALSE(recycled(noteId));
    }
}

} // namespace
