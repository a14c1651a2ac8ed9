/*
 * Runs five changes, from item deletes to team conversion, against three ways their request can
 * end, and checks what the caller and the user are told. Each round prepares its own record, sets
 * a one-time fault on the change's path, starts the change, then either logs out while the reply
 * is held or lets a 503 answer it. The change must complete exactly once with false in every case;
 * only the 503 may add a toast. Server, toasts and account are shared by the rounds, so each one
 * releases the held reply, clears the faults and signs in again before the next.
 */
#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// A logout ends the requests its account has on their way. The online-only changes (team
// conversion and back) ended so complete NO and show nothing: no server was found out of reach, the
// user signed out (or was signed out). A server that cannot be reached still says so.
namespace {

using qx::server::PathFault;
using Done = std::function<void(bool ok)>;

// The two logouts cut a request whose reply is held. Unreachable is the contrast: the request is
// answered with 503, and the message must appear.
enum class End { SignOut, ForcedLogout, Unreachable };

// The path must be that of the first request the change sends, because the fault set on it works
// once.
struct Subject {
    const char* name;
    const char* path;
    // Makes what the change acts on (online) and answers the change, started with `done`.
    std::function<std::function<void(Done)>()> prepare;
};

template <class Note> std::shared_ptr<Note> newNote(const std::string& title) {
    auto note = std::make_shared<Note>();
    note->title = title;
    note->privacy = "off";
    return note;
}

class LogoutCutsRequests : public RecordsTest {
protected:
    // Callers read note_id from the returned note, so this waits until the create has completed. A
    // failed create is recorded with EXPECT, since ASSERT cannot be used in a function that
    // returns a value.
    template <class Note, class Create>
    std::shared_ptr<Note> createdOnline(Create create, const std::string& title) {
        auto note = newNote<Note>(title);
        Completion<bool, const qx::Value&, std::shared_ptr<Note>> made;
        create(note, made.block());
        EXPECT_TRUE(waitUntil([&] { return made.done(); }));
        EXPECT_TRUE(made.template get<0>()) << title;
        return note;
    }
    std::vector<Subject> subjects() {
        // The change's callbacks carry more than the tests need; these adapters pass on only the
        // result. The auto parameter lets one adapter serve to-do, timeline and common notes.
        const auto noteDone = [](Done done) {
            return [done](bool ok, const qx::Value&, auto) { done(ok); };
        };
        const auto replyDone = [](Done done) {
            return [done](bool ok, const qx::Value&) { done(ok); };
        };
        // The adapters are locals, so the lambdas copy them. Those that call createdOnline also
        // hold this and must not outlive the fixture.
        return {
            {"to-do item delete", "/upgrade/todo_chunk",
             [=, this] {
                 auto note = createdOnline<QXTodoModel>(QXTodoRequestModel::loadTodoCreateTodoModel,
                                                        "list");
                 auto item = std::make_shared<QXTodoChunksModel>();
                 item->note_id = note->note_id;
                 item->setContent("{\"text\":\"item\"}");
                 Completion<bool, QXTodoRequestModel::ItemPtr> made;
                 QXTodoRequestModel::loadTodoChunkCreateChunkModel(item, made.block());
                 EXPECT_TRUE(waitUntil([&] { return made.done(); }));
                 // Copying the shared pointer keeps the item alive after prepare has returned.
                 return [=](Done done) {
                     QXTodoRequestModel::loadDeleteChunkModel(item, replyDone(done));
                 };
             }},
            {"timeline item delete", "/timeline_chunk",
             [=, this] {
                 auto note = createdOnline<QXTimelineModel>(
                     QXTimelineRequestModel::loadTimelineCreateTimelineModel, "diary");
                 auto item = std::make_shared<QXTimelineChunksModel>();
                 item->note_id = note->note_id;
                 item->setContent("{\"text\":\"entry\"}");
                 Completion<bool, QXTimelineRequestModel::ItemPtr> made;
                 QXTimelineRequestModel::loadTimelineChunkCreateChunkModel(item, made.block());
                 EXPECT_TRUE(waitUntil([&] { return made.done(); }));
                 return [=](Done done) {
                     QXTimelineRequestModel::loadDeleteChunkModel(item, replyDone(done));
                 };
             }},
            {"team", "/upgrade/todo_note/team",
             [=, this] {
                 auto note = createdOnline<QXTodoModel>(QXTodoRequestModel::loadTodoCreateTodoModel,
                                                        "list");
                 return [=](Done done) {
                     QXTodoRequestModel::loadTodoTeamUpdateTodoModel(note, noteDone(done));
                 };
             }},
            {"back to private", "/timeline_note/nonteam",
             [=, this] {
                 auto note = createdOnline<QXTimelineModel>(
                     QXTimelineRequestModel::loadTimelineCreateTimelineModel, "diary");
                 return [=](Done done) {
                     QXTimelineRequestModel::loadTimelineNotTeamUpdateTimelineModel(note,
                                                                                    noteDone(done));
                 };
             }},
            {"team of a note made offline", "/common_note",
             [=] {
                 // Its create goes first; the logout cuts that.
                 auto note = newNote<QXCommonModel>("offline");
                 // Nothing was created online here, so the fault sits on the path of the create,
                 // not on a team path.
                 return [=](Done done) {
                     QXCommonRequestModel::loadUpdateCommonTeam(note, noteDone(done));
                 };
             }},
        };
    }

    // Ends the request the server holds now.
    void end(End how) {
        if (how == End::SignOut) cutOff(Cut::SignOut);
        if (how == End::ForcedLogout) cutOff(Cut::ForcedLogout);
    }
};

TEST_F(LogoutCutsRequests, AnOnlineOnlyChangeEndedByALogoutShowsNothing) {
    const std::pair<End, const char*> ends[] = {
        {End::SignOut, "退出"},
        {End::ForcedLogout, "forced logout"},
        {End::Unreachable, "server out of reach"},
    };
    // Three endings times five subjects make fifteen rounds. A failed ASSERT stops them all, a
    // failed EXPECT only marks the round.
    for (const auto& [how, endName] : ends) {
        for (const Subject& subject : subjects()) {
            SCOPED_TRACE(std::string(subject.name) + ", " + endName);
            // Must come before the fault is set: a create sent to the same path would use up its
            // single turn.
            auto change = subject.prepare();
            PathFault fault;
            if (how == End::Unreachable) {
                fault.httpStatus = 503;
            } else {
                fault.delay = std::chrono::minutes(10); // until the logout ends it
            }
            fault.times = 1;
            server().setFault(subject.path, fault);
            // Toasts pile up over the rounds, so only the difference counts: starting from 3, a
            // 503 must end at 4 and a logout at 3.
            const std::size_t toastsBefore = toasts().size();
            Completion<bool> completed;
            change(completed.block());
            if (how != End::Unreachable) {
                // The logout must find the request already at the server. A reply still held from
                // an earlier round would spoil this count.
                ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
                end(how);
            }
            ASSERT_TRUE(waitUntil([&] { return completed.done(); }));
            // Leaves time for a second completion or a late toast to show up before the checks.
            settle();
            EXPECT_EQ(completed.calls, 1);
            EXPECT_FALSE(completed.get<0>());
            const auto shown = toasts();
            if (how == End::Unreachable) {
                ASSERT_EQ(shown.size(), toastsBefore + 1);
                EXPECT_EQ(shown.back(), QXRecordRequest::kUnreachableMessage);
            } else {
                EXPECT_EQ(shown.size(), toastsBefore) << (shown.empty() ? "" : shown.back());
            }
            server().releaseHeldReplies();
            server().clearFaults();
            ASSERT_TRUE(runUntilIdle());
            settle();
            // A logout leaves no account, and the next prepare creates its records online. After a
            // 503 the account is still there.
            if (!QXAccountTools::account()) ASSERT_TRUE(signIn());
        }
    }
}

} // namespace
