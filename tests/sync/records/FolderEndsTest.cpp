// A folder's disband and delete against faults of the notes server: stored at once and sent
// until the server holds them, a refusal in words shown once and undone, a tree read before
// their answer undoing nothing, and no error about a folder the user chose to be gone.
#include "FolderAnswersSupport.h"

#include "http/NetHTTPRequestSerializer.h"
#include "http/NetHTTPSessionManager.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXServerReply.h"

#include <algorithm>
#include <optional>

namespace {

enum class End { Delete, Disband };

class FolderEnds : public OutboxFolderAnswers {
protected:
    // Ends the stored folder as the folder menu does; true when the caller heard YES.
    static bool end(End how, const std::string& name) {
        auto folder = storedNamed(name);
        EXPECT_TRUE(folder) << name;
        if (!folder) return false;
        auto heard = std::make_shared<std::atomic<bool>>(false);
        EXPECT_TRUE(completed([&](auto finish) {
            auto told = [heard, finish](bool ok, const qx::Value&) {
                *heard = ok;
                finish(ok);
            };
            if (how == End::Delete)
                QXFolderRequestModel::loadFolderDeleteFolderModel(folder, told);
            else
                QXFolderRequestModel::loadFolderDisbandFolderModel(folder, told);
        }));
        return heard->load();
    }
    nlohmann::json onServer(const FolderPtr& folder) {
        return server().record("folder", userId(), folder->folder_id);
    }
    bool goneOnServer(const FolderPtr& folder) {
        return onServer(folder).value("delete_at", std::int64_t{0}) != 0;
    }
    std::size_t shown(const std::string& message) const {
        const auto all = toasts();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
    }
    // The parent's id of the stored folder ("?" when it is not listed).
    static std::string parentHere(const std::string& name) {
        auto folder = storedNamed(name);
        return folder ? folder->parent_folder_id : "?";
    }
    // Another device, not this one, files the note into the folder (this device has not pulled
    // it: its view of the note's folder is the older one).
    void moveElsewhere(const Kind& kind, const std::string& noteId, const FolderPtr& folder) {
        const std::string type = kind.noteType;
        const std::string record = laneOf(kind, noteId);
        setDeviceId("test-device-B");
        auto moved =
            writeInLane(record, QXRecordRequest::Verb::Post, url("/" + type + "/to_folder"),
                        qx::Dictionary{{"note_id", qx::Value(noteId)},
                                       {"folder_id", qx::Value(folder->folder_id)},
                                       {"parent_folder_id", qx::Value(std::string())}});
        setDeviceId("test-device-A");
        ASSERT_TRUE(moved && QXServerReply::isSuccess(*moved));
    }
    // The folder the note is filed in here ("" for none).
    static std::string folderOf(const std::string& noteId) {
        auto link = linkOf(noteId);
        return link ? link->folder_id : "";
    }
};

// Every request of a given time-out gives up on a server paused past it.
class ShortTimeOut {
public:
    explicit ShortTimeOut(double seconds) {
        QXHttpsRequest::sessionManager()->requestSerializer()->setTimeoutInterval(seconds);
    }
    ~ShortTimeOut() {
        QXHttpsRequest::sessionManager()->requestSerializer()->setTimeoutInterval(
            QXHttpsRequest::kTimeoutInterval);
    }
};

// A folder disbanded while the server cannot answer: paused past the request's time-out (it
// disbands the folder once this device gave up), its answer lost after it disbanded it, heard
// late, or busy (503: nothing done). The folder leaves at once, its notes in no folder and its
// sub-folder at the top, with no word of a failure; after the next refresh the server holds it
// disbanded, and nothing comes back or is told.
TEST_F(FolderEnds, ADisbandTheServerDoesNotAnswerIsNoFailureAndReachesTheServer) {
    enum class Unheard { PausedPastTimeOut, AnswerLost, AnswerLate, Busy };
    const std::pair<const char*, Unheard> cases[] = {
        {"paused past the time-out", Unheard::PausedPastTimeOut},
        {"answer lost", Unheard::AnswerLost},
        {"answer late", Unheard::AnswerLate},
        {"busy", Unheard::Busy}};
    for (const auto& [name, unheard] : cases) {
        SCOPED_TRACE(name);
        clearAll();
        const std::string top = std::string("top ") + name, sub = std::string("sub ") + name;
        auto folder = madeFolder(top, nullptr);
        auto subFolder = madeFolder(sub, folder);
        ASSERT_TRUE(folder && subFolder);
        std::vector<std::string> inTop;
        for (const Kind& kind : kinds())
            inTop.push_back(filedNote(kind, top + " " + kind.noteType, folder));
        const std::string inSub = filedNote(kinds().front(), sub + " note", subFolder);

        std::optional<ShortTimeOut> shortTimeOut;
        PathFault fault;
        fault.times = 1;
        if (unheard == Unheard::PausedPastTimeOut) {
            shortTimeOut.emplace(1.0);
            fault.holdBeforeEndpoint = true;
            fault.delay = std::chrono::minutes(1);
        }
        if (unheard == Unheard::AnswerLost) fault.dropReplyAfterCommit = true;
        if (unheard == Unheard::AnswerLate) fault.delay = std::chrono::minutes(1);
        if (unheard == Unheard::Busy) fault.httpStatus = 503;
        server().setFault("/folder/disband", fault);
        const auto toastsBefore = toasts().size();

        EXPECT_TRUE(end(End::Disband, top)) << "told as failed";
        auto expectDisbandedHere = [&] {
            EXPECT_FALSE(storedNamed(top)) << "still listed";
            EXPECT_EQ(parentHere(sub), "");
            for (const auto& id : inTop)
                EXPECT_EQ(folderOf(id), "");
            EXPECT_EQ(folderOf(inSub), subFolder->folder_id);
            ASSERT_TRUE(linkOf(inSub));
            EXPECT_EQ(linkOf(inSub)->parent_folder_id, "");
        };
        expectDisbandedHere();
        if (unheard == Unheard::AnswerLate)
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        else
            ASSERT_TRUE(quiet()); // the request ended unanswered
        EXPECT_EQ(toasts().size(), toastsBefore) << toasts().back();
        // The server goes on: the paused request is carried out, the late answer heard.
        server().releaseHeldReplies();
        if (unheard != Unheard::Busy) ASSERT_TRUE(waitUntil([&] { return goneOnServer(folder); }));
        ASSERT_TRUE(quiet());
        shortTimeOut.reset();

        server().clearFaults();
        EXPECT_TRUE(refresh());
        expectDisbandedHere();
        EXPECT_EQ(toasts().size(), toastsBefore) << toasts().back();
        EXPECT_TRUE(goneOnServer(folder));
        EXPECT_NE(onServer(folder).value("disband_at", std::int64_t{0}), 0) << "deleted";
        EXPECT_FALSE(goneOnServer(subFolder));
        EXPECT_EQ(onServer(subFolder).value("parent_folder_id", std::string("?")), "");
        EXPECT_EQ(liveNotesHere(), liveNotesOnServer());
        EXPECT_TRUE(nothingOwed());
    }
}

// A folder's delete or disband the server refuses in words: sent again it would only be
// refused again. The refusal is shown once, the change is not sent again, and the next refresh
// lists the folder again with its sub-folder, as the server holds it (a refused delete was once
// sent at every push and never shown).
TEST_F(FolderEnds, ADeleteOrDisbandRefusedInWordsIsShownOnceAndTheFolderComesBack) {
    const std::pair<const char*, End> cases[] = {{"delete", End::Delete},
                                                 {"disband", End::Disband}};
    for (const auto& [name, how] : cases) {
        SCOPED_TRACE(name);
        clearAll();
        const std::string top = std::string("refused ") + name;
        const std::string sub = top + " sub";
        auto folder = madeFolder(top, nullptr);
        ASSERT_TRUE(folder && madeFolder(sub, folder));
        const std::string path = how == End::Delete ? "/folder/delete" : "/folder/disband";
        const std::string message = std::string("不能") + name;
        PathFault refused;
        refused.code = "ParamsError";
        refused.msg = message;
        server().setFault(path, refused);
        server().resetRequestCounts();

        EXPECT_TRUE(end(how, top));
        EXPECT_FALSE(storedNamed(top));
        ASSERT_TRUE(quiet());
        EXPECT_TRUE(refresh());
        EXPECT_TRUE(refresh());
        EXPECT_EQ(shown(message), 1u);
        EXPECT_EQ(server().requestCount(path), 1) << "sent again";
        EXPECT_EQ(parentHere(top), "") << "not back";
        EXPECT_EQ(parentHere(sub), folder->folder_id);
        EXPECT_FALSE(goneOnServer(folder));
        EXPECT_TRUE(nothingOwed());
    }
}

// The folder tree is read while a rename, a delete or a disband of a folder is on its way, and
// its reply taken in after their answer: the answered change stands (the reply once listed a
// deleted folder again, or showed a renamed one under its old name, until the next pull).
TEST_F(FolderEnds, ATreeReadBeforeAFolderAnswerDoesNotUndoIt) {
    enum class Change { Rename, Delete, Disband };
    const std::pair<const char*, Change> cases[] = {
        {"rename", Change::Rename}, {"delete", Change::Delete}, {"disband", Change::Disband}};
    for (const auto& [name, which] : cases) {
        const Change change = which; // a variable the checks below can capture
        SCOPED_TRACE(name);
        clearAll();
        const std::string top = std::string("read before ") + name;
        const std::string sub = top + " sub", renamed = top + " renamed";
        auto folder = madeFolder(top, nullptr);
        ASSERT_TRUE(folder && madeFolder(sub, folder));
        holdNext("/folders_and_notes", false);
        auto pulled = start([](auto finish) {
            QXFolderRequestModel::loadFolderAndNotesCompleteBlock(
                [finish](bool ok, const qx::Value&) { finish(ok); });
        });
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        if (change == Change::Rename) {
            const auto answered = rename(folder, renamed);
            ASSERT_TRUE(waitUntil([&] { return answered->load(); }));
        } else {
            EXPECT_TRUE(end(change == Change::Delete ? End::Delete : End::Disband, top));
        }
        ASSERT_TRUE(waitUntil(
            [&] { return nothingOwed() && goneOnServer(folder) == (change != Change::Rename); }));
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return pulled->load(); }));
        ASSERT_TRUE(quiet());

        auto expectChanged = [&] {
            EXPECT_FALSE(storedNamed(top)) << "undone";
            EXPECT_EQ(parentHere(renamed), change == Change::Rename ? "" : "?");
            EXPECT_EQ(parentHere(sub), change == Change::Rename   ? folder->folder_id
                                       : change == Change::Delete ? "?"
                                                                  : "");
        };
        expectChanged();
        server().clearFaults();
        EXPECT_TRUE(folderSync());
        expectChanged();
        EXPECT_TRUE(nothingOwed());
    }
}

// A request about a folder that reaches the server after the user deleted or disbanded the
// folder (or its parent) there: the server answers "FolderNotFound", and the user, who chose
// that the folder be gone, is told nothing ("文件夹不存在" was shown).
TEST_F(FolderEnds, NoErrorForAFolderTheUserEnded) {
    enum class Request { RenameSubFolder, MoveIntoSubFolder, MoveIntoFolder };
    struct Case {
        const char* name;
        Request request;
        End end;
    };
    const Case cases[] = {
        {"sub-folder renamed, parent deleted", Request::RenameSubFolder, End::Delete},
        {"note moved into the sub-folder, parent deleted", Request::MoveIntoSubFolder, End::Delete},
        {"note moved into the folder, deleted", Request::MoveIntoFolder, End::Delete},
        {"note moved into the folder, disbanded", Request::MoveIntoFolder, End::Disband},
    };
    const Kind kind = kinds().front();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearAll();
        const std::string top = std::string("ended ") + c.name, sub = top + " sub";
        auto folder = madeFolder(top, nullptr);
        auto subFolder = madeFolder(sub, folder);
        ASSERT_TRUE(folder && subFolder);
        const std::string noteId = filedNote(kind, top + " note", nullptr);
        // The request waits at the server until the folder's end was written there.
        PathFault waits;
        waits.holdBeforeEndpoint = true;
        waits.delay = std::chrono::minutes(1);
        waits.times = 1;
        const std::string path = c.request == Request::RenameSubFolder
                                     ? std::string("/folder/rename")
                                     : "/" + std::string(kind.noteType) + "/to_folder";
        server().setFault(path, waits);
        std::shared_ptr<std::atomic<bool>> request;
        if (c.request == Request::RenameSubFolder) {
            request = rename(subFolder, sub + " renamed");
        } else {
            auto link = std::make_shared<QXFolderNoteModel>();
            const FolderPtr into = c.request == Request::MoveIntoSubFolder ? subFolder : folder;
            link->parent_folder_id = into->parent_folder_id;
            link->folder_id = into->folder_id;
            link->note_id = noteId;
            link->note_type = kind.noteType;
            request = start([link](auto finish) {
                QXFolderRequestModel::loadFolderMoveNoteModel(
                    link, [finish](bool ok, const qx::Value&, auto) { finish(ok); });
            });
        }
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        const auto toastsBefore = toasts().size();
        EXPECT_TRUE(end(c.end, top));
        ASSERT_TRUE(waitUntil([&] { return goneOnServer(folder); }));
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return request->load(); }));
        ASSERT_TRUE(quiet());
        EXPECT_EQ(toasts().size(), toastsBefore) << toasts().back();

        server().clearFaults();
        EXPECT_TRUE(refresh());
        EXPECT_EQ(toasts().size(), toastsBefore) << toasts().back();
        EXPECT_FALSE(storedNamed(top));
        EXPECT_EQ(folderOf(noteId), "");
        EXPECT_TRUE(nothingOwed());
    }
}

} // namespace

namespace {

// A folder deleted here takes the notes this device holds in it and its sub-folder. A note
// another device moved out of it meanwhile (this device had not pulled that move) is no longer
// in the folder on the server: its delete, made from the older view, does not remove it there;
// the note comes back here where the other device put it. A note still in the folder goes.
TEST_F(FolderEnds, ADeletedFolderLeavesANoteAnotherDeviceMovedOutOfIt) {
    struct Case {
        const char* name;
        bool inSub;     // filed in the sub-folder, else in the deleted folder itself
        bool movedAway; // another device moved it into a folder outside
    };
    const Case cases[] = {{"moved out of the folder", false, true},
                          {"moved out of the sub-folder", true, true},
                          {"left in the sub-folder", true, false}};
    for (const Kind& kind : kinds()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.noteType) + ", " + c.name);
            clearAll();
            auto folder = madeFolder("deleted", nullptr);
            auto subFolder = madeFolder("deleted sub", folder);
            auto elsewhere = madeFolder("elsewhere", nullptr);
            ASSERT_TRUE(folder && subFolder && elsewhere);
            const std::string noteId =
                filedNote(kind, std::string("filed ") + c.name, c.inSub ? subFolder : folder);
            if (c.movedAway) ASSERT_NO_FATAL_FAILURE(moveElsewhere(kind, noteId, elsewhere));

            EXPECT_TRUE(end(End::Delete, "deleted"));
            ASSERT_TRUE(quiet());
            EXPECT_TRUE(refresh());
            EXPECT_TRUE(refresh());
            const auto onServer = liveOnServer(kind.noteType);
            EXPECT_EQ(std::count_if(onServer.begin(), onServer.end(),
                                    [&](const auto& note) {
                                        return note.value("note_id", std::string()) == noteId;
                                    }),
                      c.movedAway ? 1 : 0);
            const auto here = kind.rows();
            EXPECT_EQ(std::count_if(here.begin(), here.end(),
                                    [&](const auto& row) { return std::get<0>(row) == noteId; }),
                      c.movedAway ? 1 : 0);
            if (c.movedAway) EXPECT_EQ(folderOf(noteId), elsewhere->folder_id);
            EXPECT_TRUE(goneOnServer(folder));
            EXPECT_TRUE(nothingOwed());
        }
    }
}

} // namespace
