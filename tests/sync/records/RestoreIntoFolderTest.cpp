// A note deleted from a folder and restored from the recycle bin goes back into that folder, here
// and on the server, for every note kind: filed in a top-level folder or a sub-folder, in a
// folder made offline whose create went through while the note was in the bin, or deleted while
// its own create was on its way (the answer re-keys its recycle record). When the folder went
// meanwhile (deleted here or on another device, or disbanded) the note comes back in no folder
// and nothing fails; a record an earlier build kept, without the folder, restores in no folder.
#include "FolderSupport.h"
#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXCommonModel.h"
#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXNoteDatabase.h"
#include "model/QXOutboxModel.h"
#include "model/QXRecycleModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoModel.h"
#include "storage/orm/DBHelper.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXFolderRequestModel.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXRecycleRestore.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using qx::server::PathFault;
using Done = std::function<void(bool ok)>;
using FolderPtr = QXFolderRequestModel::FolderPtr;

DBWhere byNoteId(const std::string& id) {
    return DBWhere("note_id = ?", {qx::Value(id)});
}

// One note kind, driven through its request class.
struct NoteKind {
    const char* noteType;
    const char* path; // create, update and delete of a note
    // Starts the create of a note titled `title`; answers its temporary id.
    std::function<std::string(const std::string& title, Done)> create;
    // Deletes the stored note through its kind's delete request.
    std::function<void(const std::string& noteId, Done)> remove;
    // The stored id of the live note titled `title` ("" when none), and whether it is still
    // only local (its create not heard).
    std::function<std::string(const std::string& title)> idOf;
    std::function<bool(const std::string& noteId)> isLocal;
    std::function<void(Done)> push, pull;
};

template <class Note, class Requests>
NoteKind kindOf(const char* noteType, const char* path,
                void (*create)(std::shared_ptr<Note>, typename Requests::NoteBlock),
                void (*remove)(std::shared_ptr<Note>, typename Requests::ReplyBlock),
                void (*push)(Done), void (*pull)(Done)) {
    NoteKind kind;
    kind.noteType = noteType;
    kind.path = path;
    kind.create = [create](const std::string& title, Done done) {
        auto note = std::make_shared<Note>();
        note->title = title;
        note->privacy = "off";
        create(note, [done](bool ok, const qx::Value&, auto) { done(ok); });
        return note->note_id;
    };
    kind.remove = [remove](const std::string& noteId, Done done) {
        auto note = Note::searchSingleWithWhere(byNoteId(noteId));
        if (!note) return done(false);
        remove(note, [done](bool ok, const qx::Value&) { done(ok); });
    };
    kind.idOf = [](const std::string& title) {
        auto notes = Note::searchWithWhere(DBWhere("title = ?", {qx::Value(title)}));
        return notes.size() == 1 ? notes[0]->note_id : std::string();
    };
    kind.isLocal = [](const std::string& noteId) {
        auto note = Note::searchSingleWithWhere(byNoteId(noteId));
        return note && note->isLocal;
    };
    kind.push = push;
    kind.pull = pull;
    return kind;
}

const std::vector<NoteKind>& kinds() {
    using Common = QXCommonRequestModel;
    using Todo = QXTodoRequestModel;
    using Timeline = QXTimelineRequestModel;
    static const std::vector<NoteKind> all = {
        kindOf<QXCommonModel, Common>("common_note", "/common_note", &Common::loadCommonCreateModel,
                                      &Common::loadDeleteCommon,
                                      &Common::loadSncLocalDispatchCommonCompleteBlock,
                                      &Common::loadLatestCommonCompleteBlock),
        kindOf<QXTodoModel, Todo>("todo_note", "/upgrade/todo_note", &Todo::loadTodoCreateTodoModel,
                                  &Todo::loadTodoDeleteTodoModel,
                                  &Todo::loadSncLocalDispatchTodoCompleteBlock,
                                  &Todo::loadLatestTodoAndTodoChunksCompleteBlock),
        kindOf<QXTimelineModel, Timeline>(
            "timeline_note", "/timeline_note", &Timeline::loadTimelineCreateTimelineModel,
            &Timeline::loadTimelineDeleteTimelineModel,
            &Timeline::loadSncLocalDispatchTimelineCompleteBlock,
            &Timeline::loadLatestTimelineAndTimelineChunksCompleteBlock),
    };
    return all;
}

class RestoreIntoFolder : public RecordsTest {
protected:
    // Starts an operation and waits for its completion; answers its outcome.
    static bool completed(const std::function<void(Done)>& start) {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        auto ok = std::make_shared<std::atomic<bool>>(false);
        start([finished, ok](bool result) {
            *ok = result;
            *finished = true;
        });
        EXPECT_TRUE(waitUntil([&] { return finished->load(); }));
        return ok->load();
    }
    // The same, then waits for nothing to be in flight.
    static bool run(const std::function<void(Done)>& start) {
        const bool ok = completed(start);
        EXPECT_TRUE(runUntilIdle());
        settle();
        return ok;
    }
    static FolderPtr folderNamed(const std::string& name) {
        return QXFolderModel::searchSingleWithWhere(DBWhere("folder_name = ?", {qx::Value(name)}));
    }
    static FolderPtr makeFolder(const std::string& name, const FolderPtr& parent = nullptr) {
        auto folder = qx::test::newFolder(name, parent);
        run([&](Done done) {
            QXFolderRequestModel::loadFolderCreateFolderModel(
                folder, [done](bool ok, const qx::Value&, FolderPtr) { done(ok); });
        });
        return folderNamed(name);
    }
    // Makes a note and files it into the folder; answers its id.
    static std::string noteInFolder(const NoteKind& kind, const std::string& title,
                                    const FolderPtr& folder) {
        run([&](Done done) { kind.create(title, done); });
        const std::string id = kind.idOf(title);
        EXPECT_FALSE(id.empty()) << title << " is not stored";
        fileInto(kind, id, folder);
        return id;
    }
    // Files the stored note into the folder as the list's move does.
    static void fileInto(const NoteKind& kind, const std::string& noteId, const FolderPtr& folder) {
        auto link = std::make_shared<QXFolderNoteModel>();
        link->parent_folder_id = folder->parent_folder_id;
        link->folder_id = folder->folder_id;
        link->note_id = noteId;
        link->note_type = kind.noteType;
        link->isLocal = kind.isLocal(noteId) ? 1 : 0;
        completed([&](Done done) {
            QXFolderRequestModel::loadFolderMoveNoteModel(
                link, [done](bool ok, const qx::Value&, auto) { done(ok); });
        });
    }
    // A note made and filed into the folder while its create's answer is held, and deleted
    // before the answer arrives; the delete behind the create then deletes it on the server.
    void noteDeletedWhileCreating(const NoteKind& kind, const std::string& title,
                                  const FolderPtr& folder) {
        PathFault held;
        held.delay = std::chrono::minutes(1);
        held.times = 1;
        server().setFault(kind.path, held);
        auto created = std::make_shared<std::atomic<bool>>(false);
        const std::string id = kind.create(title, [created](bool) { *created = true; });
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        fileInto(kind, id, folder);
        completed([&](Done done) { kind.remove(id, done); });
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return created->load(); }));
        ASSERT_TRUE(runUntilIdle());
        settle();
        EXPECT_TRUE(liveOnServer(kind, title).empty()) << "the delete behind the create";
    }
    // Restores the note's record from the bin (the recycle screen's restore).
    static bool restore(const std::string& noteId) {
        const bool restored = QXRecycleRestore::restore(noteId);
        settle();
        return restored;
    }
    // The refresh of the home window for one kind: its push and pull, then the folder sync.
    static bool refresh(const NoteKind& kind) {
        const bool pushed = run(kind.push);
        const bool pulled = run(kind.pull);
        const bool folders = run(QXFolderRequestModel::loadSnclocalFolderAndAllFolderCompltetBlock);
        return pushed && pulled && folders;
    }
    static std::shared_ptr<QXFolderNoteModel> linkOf(const std::string& noteId) {
        return QXFolderNoteModel::searchSingleWithWhere(byNoteId(noteId));
    }
    // The folder the server files the note in ("" for none), as another device's pull reads it.
    std::string serverFolderOf(const std::string& noteId) {
        for (const auto& link : server().records("folder_note", userId()))
            if (link.value("note_id", std::string()) == noteId)
                return link.value("folder_id", std::string());
        return "";
    }
    // The ids of the live notes of a kind titled `title` on the server.
    std::vector<std::string> liveOnServer(const NoteKind& kind, const std::string& title) {
        std::vector<std::string> ids;
        for (const auto& note : server().records(kind.noteType, userId()))
            if (note.value("delete_at", std::int64_t{0}) == 0 &&
                note.value("title", std::string()) == title)
                ids.push_back(note.value("note_id", std::string()));
        return ids;
    }
    static bool nothingOwed() { return QXOutboxModel::rowCountWithWhere(DBWhere()) == 0; }
    static bool binEmpty() { return QXRecycleModel::rowCountWithWhere(DBWhere()) == 0; }
    // The restored note (titled `title`) is live here and on the server, once, and filed in
    // `folder` (null: in no folder) in both places, with nothing left pending.
    void expectSettledIn(const NoteKind& kind, const std::string& title, const FolderPtr& folder) {
        const std::string id = kind.idOf(title);
        ASSERT_FALSE(id.empty()) << title << " is not live here";
        EXPECT_EQ(liveOnServer(kind, title), std::vector<std::string>{id});
        auto link = linkOf(id);
        if (!folder) {
            EXPECT_FALSE(link) << title << " is filed in " << link->folder_id;
            EXPECT_EQ(serverFolderOf(id), "");
            return;
        }
        ASSERT_TRUE(link) << title << " is in no folder here";
        EXPECT_EQ(link->folder_id, folder->folder_id);
        EXPECT_EQ(link->parent_folder_id, folder->parent_folder_id);
        EXPECT_EQ(link->isUpdate, 0) << "the move is still pending";
        EXPECT_EQ(serverFolderOf(id), folder->folder_id);
    }
};

// Where the note was filed, and what became of it before the delete.
enum class Filed { TopFolder, SubFolder, FolderMadeOffline, DeletedWhileCreating };

struct FiledCase {
    Filed filed;
    const char* name;
};
const FiledCase kFiled[] = {{Filed::TopFolder, "TopFolder"},
                            {Filed::SubFolder, "SubFolder"},
                            {Filed::FolderMadeOffline, "FolderMadeOffline"},
                            {Filed::DeletedWhileCreating, "DeletedWhileCreating"}};

class RestoreIntoItsFolder
    : public RestoreIntoFolder,
      public ::testing::WithParamInterface<std::tuple<std::size_t, FiledCase>> {};

TEST_P(RestoreIntoItsFolder, TheRestoredNoteIsInItsFolderHereAndOnTheServer) {
    const NoteKind& kind = kinds()[std::get<0>(GetParam())];
    const Filed filed = std::get<1>(GetParam()).filed;
    FolderPtr folder;
    if (filed == Filed::SubFolder) {
        folder = makeFolder("子文件夹", makeFolder("上层"));
    } else if (filed == Filed::FolderMadeOffline) {
        makeUnreachable("/folder/create");
        folder = makeFolder("离线文件夹");
        server().clearFaults();
    } else {
        folder = makeFolder("工作");
    }
    ASSERT_TRUE(folder);
    if (filed == Filed::DeletedWhileCreating) {
        noteDeletedWhileCreating(kind, "要恢复的便签", folder);
    } else {
        const std::string id = noteInFolder(kind, "要恢复的便签", folder);
        ASSERT_TRUE(linkOf(id));
        run([&](Done done) { kind.remove(id, done); });
    }
    ASSERT_TRUE(kind.idOf("要恢复的便签").empty()) << "not deleted";
    auto bin = QXRecycleModel::searchWithWhere(DBWhere());
    ASSERT_EQ(bin.size(), 1u);
    if (filed == Filed::FolderMadeOffline) {
        // The folder's create goes through while the note is in the bin: its id changes.
        ASSERT_TRUE(
            run(QXFolderRequestModel::loadSncLocalDispatchFolderCreateAndUpdateCompleteBlock));
        folder = folderNamed("离线文件夹");
        ASSERT_TRUE(folder && !folder->isLocal);
    }

    ASSERT_TRUE(restore(bin[0]->note_id));
    const std::string restored = kind.idOf("要恢复的便签");
    ASSERT_FALSE(restored.empty());
    auto link = linkOf(restored);
    ASSERT_TRUE(link) << "restored in no folder";
    EXPECT_EQ(link->folder_id, folder->folder_id);
    EXPECT_EQ(link->isUpdate, 1) << "the move must wait for the push";

    EXPECT_TRUE(refresh(kind));
    expectSettledIn(kind, "要恢复的便签", folder);
    EXPECT_TRUE(binEmpty());
    EXPECT_TRUE(nothingOwed());
}

std::string filedName(const ::testing::TestParamInfo<std::tuple<std::size_t, FiledCase>>& info) {
    return std::string(kinds()[std::get<0>(info.param)].noteType) + "_" +
           std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, RestoreIntoItsFolder,
                         ::testing::Combine(::testing::Values(0u, 1u, 2u),
                                            ::testing::ValuesIn(kFiled)),
                         filedName);

// How the folder went while the note was in the bin.
enum class Gone { DeletedHere, DeletedElsewhere, Disbanded };

struct GoneCase {
    Gone gone;
    const char* name;
};
const GoneCase kGone[] = {{Gone::DeletedHere, "DeletedHere"},
                          {Gone::DeletedElsewhere, "DeletedElsewhere"},
                          {Gone::Disbanded, "Disbanded"}};

class RestoreWithFolderGone
    : public RestoreIntoFolder,
      public ::testing::WithParamInterface<std::tuple<std::size_t, GoneCase>> {};

// Two notes deleted from two folders; one folder goes before the restore. Its note comes back in
// no folder, the other one in its folder, and the refresh settles both.
TEST_P(RestoreWithFolderGone, OnlyTheNoteWhoseFolderWentComesBackInNoFolder) {
    const NoteKind& kind = kinds()[std::get<0>(GetParam())];
    const Gone gone = std::get<1>(GetParam()).gone;
    auto kept = makeFolder("留下");
    auto going = makeFolder("要去掉");
    ASSERT_TRUE(kept && going);
    const std::string inKept = noteInFolder(kind, "留下的便签", kept);
    const std::string inGoing = noteInFolder(kind, "无处可回的便签", going);
    run([&](Done done) { kind.remove(inKept, done); });
    run([&](Done done) { kind.remove(inGoing, done); });
    ASSERT_EQ(QXRecycleModel::rowCountWithWhere(DBWhere()), 2);

    switch (gone) {
    case Gone::DeletedHere:
        ASSERT_TRUE(run([&](Done done) {
            QXFolderRequestModel::loadFolderDeleteFolderModel(
                going, [done](bool ok, const qx::Value&) { done(ok); });
        }));
        break;
    case Gone::DeletedElsewhere:
        ASSERT_EQ(server().seed("folder", userId(),
                                {{{"folder_id", going->folder_id},
                                  {"folder_name", going->folder_name},
                                  {"delete_at", server().nowMicroseconds()}}}),
                  1);
        ASSERT_TRUE(run([](Done done) {
            QXFolderRequestModel::loadFolderAndNotesCompleteBlock(
                [done](bool ok, const qx::Value&) { done(ok); });
        }));
        break;
    case Gone::Disbanded:
        ASSERT_TRUE(run([&](Done done) {
            QXFolderRequestModel::loadFolderDisbandFolderModel(
                going, [done](bool ok, const qx::Value&) { done(ok); });
        }));
        break;
    }
    ASSERT_FALSE(folderNamed("要去掉"));

    ASSERT_TRUE(restore(inGoing));
    ASSERT_TRUE(restore(inKept));
    EXPECT_FALSE(linkOf(kind.idOf("无处可回的便签")));
    EXPECT_TRUE(refresh(kind));
    expectSettledIn(kind, "无处可回的便签", nullptr);
    expectSettledIn(kind, "留下的便签", kept);
    EXPECT_TRUE(binEmpty());
    EXPECT_TRUE(nothingOwed());
}

std::string goneName(const ::testing::TestParamInfo<std::tuple<std::size_t, GoneCase>>& info) {
    return std::string(kinds()[std::get<0>(info.param)].noteType) + "_" +
           std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, RestoreWithFolderGone,
                         ::testing::Combine(::testing::Values(0u, 1u, 2u),
                                            ::testing::ValuesIn(kGone)),
                         goneName);

// A recycle table an earlier build made, without the folder: it opens, its record restores in
// no folder, and a note deleted from a folder after the upgrade comes back into it.
TEST_F(RestoreIntoFolder, AnEarlierRecycleRecordRestoresInNoFolder) {
    auto helper = QXNoteDatabase::getUsingDBHelper();
    const std::string table = '"' + QXRecycleModel::getTableName() + '"';
    ASSERT_TRUE(helper->executeSQL(
        "create table " + table +
        " (note_id text, team_id text, team_role text, title text, content text, theme text,"
        " visibility text, privacy text, top text, display text, create_at integer,"
        " update_at integer, delete_at integer, top_at integer, note_type text,"
        " chunksArray text, primary key (note_id))"));
    ASSERT_TRUE(helper->executeSQL(
        "insert into " + table +
        " values ('earlier-1', '', '', '早先删的便签',"
        " '{\"version\":\"101\",\"content\":[{\"type\":0,\"text\":\"早先\"}]}', 'theme1', '',"
        " 'off', 'off', '', 5, 5, 6, 0, 'common_note', '[]')"));
    const NoteKind& common = kinds()[0];
    auto folder = makeFolder("工作");
    ASSERT_TRUE(folder);
    const std::string later = noteInFolder(common, "升级后删的便签", folder);
    run([&](Done done) { common.remove(later, done); });

    ASSERT_TRUE(restore("earlier-1"));
    ASSERT_TRUE(restore(later));
    EXPECT_TRUE(refresh(common));
    expectSettledIn(common, "早先删的便签", nullptr);
    expectSettledIn(common, "升级后删的便签", folder);
    EXPECT_TRUE(binEmpty());
    EXPECT_TRUE(nothingOwed());
}

} // namespace
