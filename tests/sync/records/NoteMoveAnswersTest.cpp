// A note's move into a folder whose answer this device did not hear, against the notes server:
// the move carries no stamp, so the folder sync reads the server's folder of the note before it
// sends such a move again. Another device's later move stands; this device's own move, held or
// not, ends in its last target; nothing stays owed.
#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXNoteDatabase.h"
#include "model/QXOutboxModel.h"
#include "storage/orm/DBHelper.h"
#include "sync/QXFolderRequestModel.h"
#include "sync/QXHttpsRequest.h"

#include <atomic>

namespace {

using qx::server::PathFault;
using LinkPtr = QXFolderRequestModel::LinkPtr;
using LinkCalls = Completion<bool, const qx::Value&, LinkPtr>;

// How the answer of one move ends.
enum class Answer { Heard, Lost, Refused };

struct NoteKind {
    const char* noteType;
};
const NoteKind kKinds[] = {{"common_note"}, {"todo_note"}, {"timeline_note"}};

class NoteMoveAnswers : public RecordsTest {
protected:
    // The note on the server in folder "f0", beside the empty folders f1..f3, all stored here
    // by the folder pull (the link clean).
    void SetUp() override {
        RecordsTest::SetUp();
        nlohmann::json folders = nlohmann::json::array();
        for (const char* id : {"f0", "f1", "f2", "f3"})
            folders.push_back({{"folder_id", id}, {"folder_name", std::string("夹") + id}});
        ASSERT_EQ(server().seed("folder", userId(), folders), 4);
    }
    std::string seedNote(const NoteKind& kind) {
        const std::string noteId = std::string("n-") + kind.noteType;
        EXPECT_EQ(
            server().seed(kind.noteType, userId(), {{{"note_id", noteId}, {"title", "便签"}}}), 1);
        seedLink(kind, noteId, "f0");
        EXPECT_TRUE(refresh());
        EXPECT_EQ(storedFolder(noteId), "f0");
        return noteId;
    }
    // Another device's move, as the server holds it once answered.
    void seedLink(const NoteKind& kind, const std::string& noteId, const std::string& folderId) {
        ASSERT_EQ(server().seed("folder_note", userId(),
                                {{{"note_id", noteId},
                                  {"folder_id", folderId},
                                  {"parent_folder_id", ""},
                                  {"note_type", kind.noteType}}}),
                  1);
    }
    static std::string path(const NoteKind& kind) {
        return std::string("/") + kind.noteType + "/to_folder";
    }
    // The user files the note into the folder (the list's move), its answer ending as asked.
    bool move(const NoteKind& kind, const std::string& noteId, const std::string& folderId,
              Answer answer) {
        PathFault fault;
        fault.times = 2; // a send the transport repeats on a closed reused connection too
        if (answer == Answer::Lost) fault.dropReplyAfterCommit = true;
        if (answer == Answer::Refused) fault.httpStatus = 503;
        if (answer != Answer::Heard) server().setFault(path(kind), fault);
        auto link = std::make_shared<QXFolderNoteModel>();
        link->note_id = noteId;
        link->note_type = kind.noteType;
        link->folder_id = folderId;
        auto moved = runOnce(QXFolderRequestModel::loadFolderMoveNoteModel, link);
        server().clearFaults();
        return moved.get<0>();
    }
    // The shell's folder synchronisation: folders, moves, then the pull of the tree.
    static bool refresh() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto ok = std::make_shared<std::atomic<bool>>(false);
        QXFolderRequestModel::loadSnclocalFolderAndAllFolderCompltetBlock([done, ok](bool result) {
            *ok = result;
            *done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done->load(); }));
        EXPECT_TRUE(runUntilIdle());
        settle();
        return ok->load();
    }
    // Starts the user's move without waiting for its answer; the flag tells when it completed.
    static std::shared_ptr<std::atomic<bool>>
    startMove(const NoteKind& kind, const std::string& noteId, const std::string& folderId) {
        auto link = std::make_shared<QXFolderNoteModel>();
        link->note_id = noteId;
        link->note_type = kind.noteType;
        link->folder_id = folderId;
        auto finished = std::make_shared<std::atomic<bool>>(false);
        QXFolderRequestModel::loadFolderMoveNoteModel(
            link, [finished](bool, const qx::Value&, LinkPtr) { *finished = true; });
        return finished;
    }
    std::string serverFolder(const std::string& noteId) {
        const auto link = server().record("folder_note", userId(), noteId);
        return link.is_object() ? link.value("folder_id", std::string()) : std::string();
    }
    // The stored link's folder, "pending" while it waits to be sent.
    static std::string storedFolder(const std::string& noteId) {
        auto link =
            QXFolderNoteModel::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(noteId)}));
        if (!link) return "none";
        return link->isUpdate || link->isLocal ? "pending" : link->folder_id;
    }
    static long long outboxRows() { return QXOutboxModel::rowCountWithWhere(DBWhere()); }
};

// A table of one or two moves of this device and, after them, a move on another device; a
// refresh, then what the server and this device hold, and how many moves the refresh sent.
struct MoveCase {
    const char* name;
    std::vector<std::pair<std::string, Answer>> moves;
    std::string otherDevice; // the folder another device moved the note into since, or ""
    std::string ends;        // the folder the note ends in, on the server and here
    int resent;              // moves the refresh sends
};

const MoveCase kCases[] = {
    {"answer lost, then moved elsewhere by another device", {{"f1", Answer::Lost}}, "f2", "f2", 0},
    {"answer lost, nobody else moved it", {{"f1", Answer::Lost}}, "", "f1", 0},
    {"refused with 503, nobody else moved it", {{"f1", Answer::Refused}}, "", "f1", 1},
    {"two answers lost", {{"f1", Answer::Lost}, {"f2", Answer::Lost}}, "", "f2", 0},
    {"answer lost, then the next move refused with 503",
     {{"f1", Answer::Lost}, {"f2", Answer::Refused}},
     "",
     "f2",
     1},
    {"answer lost, then out of every folder, refused",
     {{"f1", Answer::Lost}, {"", Answer::Refused}},
     "",
     "",
     1},
};

// The lost move never undoes the later move of another device; this device's own unheard
// moves end in the last target, sent again only when the server does not hold it yet.
TEST_F(NoteMoveAnswers, AnUnheardMoveIsSentAgainOnlyWhenNoOtherDeviceMovedTheNoteSince) {
    for (const NoteKind& kind : kKinds) {
        for (const MoveCase& c : kCases) {
            SCOPED_TRACE(std::string(kind.noteType) + ": " + c.name);
            const std::string noteId = seedNote(kind);
            for (const auto& [folder, answer] : c.moves)
                EXPECT_EQ(move(kind, noteId, folder, answer), answer == Answer::Heard);
            EXPECT_EQ(storedFolder(noteId), "pending");
            EXPECT_EQ(outboxRows(), 1) << "one entry for the note";
            if (!c.otherDevice.empty()) seedLink(kind, noteId, c.otherDevice);
            server().resetRequestCounts();

            EXPECT_TRUE(refresh());
            EXPECT_EQ(server().requestCount(path(kind)), c.resent);
            EXPECT_EQ(serverFolder(noteId), c.ends);
            EXPECT_EQ(storedFolder(noteId), c.ends.empty() ? "none" : c.ends);
            EXPECT_EQ(outboxRows(), 0);
        }
    }
}

// Moves f0 -> f1 -> f2 -> f1, the first answer held until the last move was made and the
// second's answer then lost after the server took it, cut off by the quit, or refused (503):
// the note ends in f1, where the user left it, here and on the server. (The first answer once
// settled the third move because the link's folder was the one it sent; the third then failed
// unsent behind the second, and the folder pull took f2.)
TEST_F(NoteMoveAnswers, AMoveThereAndBackEndsWhereTheUserLeftTheNote) {
    enum class Middle { Lost, Quit, Refused };
    const std::pair<const char*, Middle> middles[] = {
        {"second lost", Middle::Lost}, {"quit", Middle::Quit}, {"second refused", Middle::Refused}};
    for (const NoteKind& kind : kKinds) {
        for (const auto& [name, middle] : middles) {
            SCOPED_TRACE(std::string(kind.noteType) + ": " + name);
            const std::string noteId = seedNote(kind);
            PathFault held;
            held.delay = std::chrono::minutes(1);
            held.times = 1;
            server().setFault(path(kind), held);
            auto first = startMove(kind, noteId, "f1");
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            auto second = startMove(kind, noteId, "f2");
            auto third = startMove(kind, noteId, "f1");
            PathFault fault;
            fault.times = 1;
            if (middle == Middle::Lost) fault.dropReplyAfterCommit = true;
            if (middle == Middle::Refused) fault.httpStatus = 503;
            if (middle == Middle::Quit) fault.delay = std::chrono::minutes(1);
            server().setFault(path(kind), fault);
            server().releaseHeldReplies();
            if (middle == Middle::Quit) {
                ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
                cutOff(Cut::Quit);
                server().releaseHeldReplies();
            }
            ASSERT_TRUE(
                waitUntil([&] { return first->load() && second->load() && third->load(); }));
            ASSERT_TRUE(runUntilIdle());
            server().clearFaults();

            EXPECT_TRUE(refresh());
            EXPECT_EQ(serverFolder(noteId), "f1");
            EXPECT_EQ(storedFolder(noteId), "f1");
            EXPECT_EQ(outboxRows(), 0);
        }
    }
}

// Without the server's tree nothing is decided: no move is sent, the link and its entry stay,
// and the next refresh settles them.
// The note's folder deleted by another device (the server holds the note in no folder) after
// this device's move into it went unheard: a later move of this device is no rival of that
// delete, and it is sent (it was once taken for another device's move and dropped).
TEST_F(NoteMoveAnswers, AMoveAfterItsFolderWasDeletedElsewhereIsSent) {
    for (const NoteKind& kind : kKinds) {
        SCOPED_TRACE(kind.noteType);
        const std::string noteId = seedNote(kind);
        EXPECT_FALSE(move(kind, noteId, "f1", Answer::Lost));
        // Another device deletes f1: the server drops the folder and the links into it.
        ASSERT_EQ(server().seed("folder", userId(),
                                {{{"folder_id", "f1"},
                                  {"folder_name", "夹f1"},
                                  {"delete_at", server().nowMicroseconds()}}}),
                  1);
        seedLink(kind, noteId, "");
        EXPECT_FALSE(move(kind, noteId, "f2", Answer::Refused));
        EXPECT_TRUE(refresh());
        EXPECT_EQ(serverFolder(noteId), "f2");
        EXPECT_EQ(storedFolder(noteId), "f2");
        EXPECT_EQ(outboxRows(), 0);
    }
}

TEST_F(NoteMoveAnswers, AMoveWaitsWhileTheServersTreeCannotBeRead) {
    const NoteKind& kind = kKinds[0];
    const std::string noteId = seedNote(kind);
    EXPECT_FALSE(move(kind, noteId, "f1", Answer::Lost));
    seedLink(kind, noteId, "f3");
    makeUnreachable("/folders_and_notes");
    server().resetRequestCounts();
    EXPECT_FALSE(refresh());
    EXPECT_EQ(server().requestCount(path(kind)), 0);
    EXPECT_EQ(storedFolder(noteId), "pending");
    EXPECT_EQ(outboxRows(), 1);

    server().clearFaults();
    EXPECT_TRUE(refresh());
    EXPECT_EQ(serverFolder(noteId), "f3");
    EXPECT_EQ(storedFolder(noteId), "f3");
    EXPECT_EQ(outboxRows(), 0);
}

// A move into a folder made here is stored with what the server held and waits for the
// folder's create; the 503 of its first send then leaves it to the refresh, which sends it
// again (the server still holds the note where this device knew it).
TEST_F(NoteMoveAnswers, AMoveIntoAFolderMadeHereKeepsWhatTheServerHeldBeforeIt) {
    const NoteKind& kind = kKinds[1];
    const std::string noteId = seedNote(kind);
    makeUnreachable("/folder/create");
    auto folder = std::make_shared<QXFolderModel>();
    folder->folder_name = "新夹";
    EXPECT_FALSE(runOnce(QXFolderRequestModel::loadFolderCreateFolderModel, folder).get<0>());
    server().clearFaults();
    EXPECT_FALSE(move(kind, noteId, folder->folder_id, Answer::Heard)) << "waits for its folder";
    EXPECT_EQ(outboxRows(), 1) << "the move, with the folder it left";

    PathFault refused;
    refused.httpStatus = 503;
    refused.times = 1;
    server().setFault(path(kind), refused);
    EXPECT_FALSE(refresh());
    server().clearFaults();
    EXPECT_EQ(serverFolder(noteId), "f0");
    EXPECT_TRUE(refresh());
    const std::string made = serverFolder(noteId);
    EXPECT_NE(made, "f0");
    EXPECT_EQ(storedFolder(noteId), made);
    EXPECT_EQ(outboxRows(), 0);
}

// A move that waited for its folder's create meets another device's move made since this
// device last knew the note: that move stands, and nothing of this one is sent; the folder is
// still made.
TEST_F(NoteMoveAnswers, AMoveThatWaitedYieldsToAMoveMadeElsewhereMeanwhile) {
    for (const NoteKind& kind : kKinds) {
        SCOPED_TRACE(kind.noteType);
        const std::string noteId = seedNote(kind);
        makeUnreachable("/folder/create");
        auto folder = std::make_shared<QXFolderModel>();
        folder->folder_name = std::string("新夹") + kind.noteType;
        EXPECT_FALSE(runOnce(QXFolderRequestModel::loadFolderCreateFolderModel, folder).get<0>());
        server().clearFaults();
        EXPECT_FALSE(move(kind, noteId, folder->folder_id, Answer::Heard)) << "waits";
        seedLink(kind, noteId, "f2");
        server().resetRequestCounts();

        EXPECT_TRUE(refresh());
        EXPECT_EQ(server().requestCount(path(kind)), 0);
        EXPECT_EQ(serverFolder(noteId), "f2");
        EXPECT_EQ(storedFolder(noteId), "f2");
        EXPECT_EQ(outboxRows(), 0);
        auto made = QXFolderModel::searchSingleWithWhere(
            DBWhere("folder_name = ?", {qx::Value(folder->folder_name)}));
        ASSERT_TRUE(made);
        EXPECT_FALSE(made->isLocal);
    }
}

// A database of an earlier build: its outbox has no payload column. It is added on first use,
// the row already there stays, and a move is owed and settled as in any other.
TEST_F(NoteMoveAnswers, AnEarlierOutboxTableTakesTheMoves) {
    auto helper = QXNoteDatabase::getUsingDBHelper();
    const std::string outbox = '"' + QXOutboxModel::getTableName() + '"';
    ASSERT_TRUE(helper->executeSQL("create table " + outbox +
                                   " (op_key text primary key, kind text, family text,"
                                   " origin_id text, parent_id text, op text, made_at integer,"
                                   " server_id text)"));
    ASSERT_TRUE(helper->executeSQL("insert into " + outbox +
                                   " values ('privacy/note/common_note/x', 'note',"
                                   " 'common_note', 'x', '', 'privacy', 1, 'x')"));
    const NoteKind& kind = kKinds[0];
    const std::string noteId = seedNote(kind);
    EXPECT_FALSE(move(kind, noteId, "f1", Answer::Lost));
    seedLink(kind, noteId, "f2");
    EXPECT_EQ(outboxRows(), 2);
    EXPECT_TRUE(refresh());
    EXPECT_EQ(serverFolder(noteId), "f2");
    EXPECT_EQ(storedFolder(noteId), "f2");
    EXPECT_EQ(outboxRows(), 1) << "the earlier row stays";
}

} // namespace
