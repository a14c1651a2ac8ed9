#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXOutboxModel.h"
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

// A note deleted here leaves at once, into the recycle bin, whatever becomes of its delete's
// request: cut off by a logout or the quit, its answer lost after the server deleted it, or cut
// off before the server took it. The delete stays owed until the server holds the note
// deleted; the next refresh sends it, and neither the pull nor the full download brings the
// note back. (Once the note stayed listed until an answer came, and a delete cut off before
// the server took it was forgotten.)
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
    // The watermark pull of the kind, and its push (which first sends the owed deletes).
    std::function<void(Done done)> pull;
    std::function<void(Done done)> push;
};

class NoteDeleteCutOff : public RecordsTest {
protected:
    using Cut = RecordsTest::Cut;

    template <class Note, class Create, class Remove>
    static Kind kindOf(const char* noteType, const char* path, Create create, Remove remove,
                       std::function<void(Done)> pull, std::function<void(Done)> push) {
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
        kind.push = std::move(push);
        return kind;
    }

    static std::vector<Kind> kinds() {
        return {
            kindOf<QXCommonModel>("common_note", "/common_note",
                                  &QXCommonRequestModel::loadCommonCreateModel,
                                  &QXCommonRequestModel::loadDeleteCommon,
                                  &QXCommonRequestModel::loadLatestCommonCompleteBlock,
                                  &QXCommonRequestModel::loadSncLocalDispatchCommonCompleteBlock),
            kindOf<QXTodoModel>("todo_note", "/upgrade/todo_note",
                                &QXTodoRequestModel::loadTodoCreateTodoModel,
                                &QXTodoRequestModel::loadTodoDeleteTodoModel,
                                &QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock,
                                &QXTodoRequestModel::loadSncLocalDispatchTodoCompleteBlock),
            kindOf<QXTimelineModel>(
                "timeline_note", "/timeline_note",
                &QXTimelineRequestModel::loadTimelineCreateTimelineModel,
                &QXTimelineRequestModel::loadTimelineDeleteTimelineModel,
                &QXTimelineRequestModel::loadLatestTimelineAndTimelineChunksCompleteBlock,
                &QXTimelineRequestModel::loadSncLocalDispatchTimelineCompleteBlock),
        };
    }

    // How the deletion becomes known after the sign-in: the kind's pull, or the sign-in's full
    // download followed by the refresh's pull (the full download drops the common and to-do
    // notes the server no longer lists; a timeline note it does not list stays for the pull).
    enum class Learn { Pull, FullDownload };

    bool learn(const Kind& kind, Learn how) {
        Completion<bool> pushed;
        kind.push(pushed.block());
        if (!waitUntil([&] { return pushed.done(); }) || !pushed.get<0>()) return false;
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
    // again when the cut signed out. The note leaves at once, whatever the request's end.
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
        const auto toastsBefore = toasts().size();
        Completion<bool, const qx::Value&> calls;
        kind.remove(noteId, calls.block());
        awaitOnce(calls);
        EXPECT_TRUE(calls.get<0>());
        EXPECT_FALSE(kind.stored(noteId)) << "listed until the answer";
        EXPECT_TRUE(recycled(noteId)) << "not in the recycle bin at once";
        if (cut != Cut::ReplyLost)
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        cutOff(cut);
        server().releaseHeldReplies();
        server().clearFaults();
        ASSERT_TRUE(runUntilIdle());
        settle();
        EXPECT_EQ(toasts().size(), toastsBefore) << "a stored delete told as failed";
        if (!QXAccountTools::account()) ASSERT_TRUE(signIn());
    }
};

TEST_F(NoteDeleteCutOff, ADeleteCutOffEndsWithTheNoteDeletedOnTheServerAndInTheBin) {
    struct Case {
        const char* name;
        Cut cut;
        Learn learn;
        bool serverDeletes; // the server took the delete before it was cut off
    };
    const Case cases[] = {
        {"退出, then the pull", Cut::SignOut, Learn::Pull, true},
        {"退出, then the full download", Cut::SignOut, Learn::FullDownload, true},
        {"quit, then the pull", Cut::Quit, Learn::Pull, true},
        {"reply lost, then the pull", Cut::ReplyLost, Learn::Pull, true},
        {"reply lost, then the full download", Cut::ReplyLost, Learn::FullDownload, true},
        {"not taken, 退出, then the full download", Cut::SignOut, Learn::FullDownload, false},
        {"not taken, quit, then the pull", Cut::Quit, Learn::Pull, false},
    };
    for (const Kind& kind : kinds()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.noteType) + ": " + c.name);
            const std::string noteId = kind.create("删除的便签");
            deleteCutOff(kind, noteId, c.cut, c.serverDeletes);
            ASSERT_TRUE(learn(kind, c.learn));
            EXPECT_NE(server()
                          .record(kind.noteType, userId(), noteId)
                          .value("delete_at", std::int64_t(0)),
                      0)
                << "live on the server";
            EXPECT_FALSE(kind.stored(noteId));
            auto record = recycled(noteId);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->note_type, kind.noteType);
            EXPECT_EQ(record->title, "删除的便签");
            EXPECT_NE(record->delete_at, 0);
            EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere()), 0) << "left owed";
        }
    }
}

} // namespace
