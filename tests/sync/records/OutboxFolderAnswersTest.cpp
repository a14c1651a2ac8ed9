#include "FolderAnswersSupport.h"

// A folder's renames, moves and deletes leave through its sender: an answer settles only the
// change it carried, a delete is stored at once and takes the notes the folder held then, and a
// folder's create still out holds back what depends on it.
namespace {

// A folder renamed twice, the first rename's answer held: the second rename is refused (503),
// or answered. The last name is the one kept, here at once and on
// the server after the folder sync.
TEST_F(OutboxFolderAnswers, AFolderRenamedTwiceKeepsItsLastName) {
    for (const bool secondRefused : {true, false}) {
        SCOPED_TRACE(secondRefused ? "second refused" : "answers in turn");
        clearAll();
        QXFolderModel::deleteWithWhere(DBWhere());
        auto folder = madeFolder("name-A");
        ASSERT_TRUE(folder);
        holdNext("/folder/rename", false);
        auto first = rename(folder, "name-B");
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        if (secondRefused) {
            PathFault refused;
            refused.httpStatus = 503;
            refused.times = 1;
            server().setFaultCarrying("name-C", refused);
        }
        auto second = rename(folder, "name-C");
        // It waits behind the first, or (sent beside it) is answered before the first is.
        ASSERT_TRUE(waitUntil([&] { return second->load() || QXOutboxSender::waiting() > 0; }));
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return first->load() && second->load(); }));
        ASSERT_TRUE(quiet());
        EXPECT_EQ(localFolderNames(), std::vector<std::string>{"name-C"});

        server().clearFaults();
        EXPECT_TRUE(folderSync());
        EXPECT_EQ(localFolderNames(), std::vector<std::string>{"name-C"});
        EXPECT_EQ(liveFolderNamesOnServer(), std::vector<std::string>{"name-C"});
        auto stored = QXFolderModel::searchSingleWithWhere(DBWhere());
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->isLocal || stored->isUpdate) << "left pending";
        ASSERT_TRUE(done([&](auto finish) {
            QXFolderRequestModel::loadFolderDeleteFolderModel(
                stored, [finish](bool ok, const qx::Value&) { finish(ok); });
        }));
    }
}

// A folder deleted while its rename's answer is held (heard late, or lost): it does not come
// back, and the next folder sync tells the user nothing about a folder they deleted.
TEST_F(OutboxFolderAnswers, AFolderDeletedWhileItsRenameIsHeldStaysDeleted) {
    for (const bool answerLost : {false, true}) {
        SCOPED_TRACE(answerLost ? "answer lost" : "answer late");
        clearAll();
        QXFolderModel::deleteWithWhere(DBWhere());
        auto folder = madeFolder("deleted-folder");
        ASSERT_TRUE(folder);
        holdNext("/folder/rename", answerLost);
        auto renamed = rename(folder, "renamed-folder");
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        ASSERT_TRUE(completed([&](auto finish) {
            QXFolderRequestModel::loadFolderDeleteFolderModel(
                QXFolderModel::searchSingleWithWhere(DBWhere()),
                [finish](bool ok, const qx::Value&) { finish(ok); });
        }));
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return renamed->load(); }));
        ASSERT_TRUE(quiet());
        EXPECT_TRUE(localFolderNames().empty()) << "back after the answer";

        server().clearFaults();
        const auto toastsBefore = toasts().size();
        EXPECT_TRUE(folderSync());
        EXPECT_TRUE(localFolderNames().empty());
        EXPECT_TRUE(liveFolderNamesOnServer().empty());
        EXPECT_EQ(toasts().size(), toastsBefore) << toasts().back();
    }
}

// A folder deleted while the server is slow: its answer heard late, or lost. The folder and
// every note filed in it (each kind, a locked one too) leave at once, into the recycle bin,
// with no word of a failure; after the next refresh they are deleted on the server too, and
// nothing comes back.
TEST_F(OutboxFolderAnswers, AFolderDeletedWhileTheServerIsSlowTakesItsNotesToTheBin) {
    for (const bool answerLost : {false, true}) {
        SCOPED_TRACE(answerLost ? "answer lost" : "answer late");
        clearAll();
        QXFolderModel::deleteWithWhere(DBWhere());
        auto folder = madeFolder("slow-folder");
        ASSERT_TRUE(folder);
        for (const Kind& kind : kinds()) {
            std::string id;
            ASSERT_TRUE(done([&](auto finish) { id = kind.create("filed note", finish); }));
            id = std::get<0>(kind.rows().back());
            file(kind, id, folder);
            if (std::string(kind.noteType) == "todo_note")
                ASSERT_TRUE(done([&](auto finish) { kind.lock(id, finish); }));
        }
        ASSERT_EQ(liveNotesOnServer(), 3u);
        holdNext("/folder/delete", answerLost);
        const auto toastsBefore = toasts().size();
        auto deleted = removeFolder(folder);
        ASSERT_TRUE(waitUntil([&] { return deleted->load(); }));
        EXPECT_TRUE(localFolderNames().empty()) << "listed until the answer";
        EXPECT_EQ(liveNotesHere(), 0u) << "its notes stay live";
        EXPECT_EQ(QXRecycleModel::rowCountWithWhere(DBWhere()), 3);
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        server().releaseHeldReplies();
        ASSERT_TRUE(quiet());
        EXPECT_EQ(toasts().size(), toastsBefore) << toasts().back();

        server().clearFaults();
        EXPECT_TRUE(refresh());
        EXPECT_TRUE(localFolderNames().empty());
        EXPECT_TRUE(liveFolderNamesOnServer().empty());
        EXPECT_EQ(liveNotesHere(), 0u);
        EXPECT_EQ(liveNotesOnServer(), 0u) << "live on the server";
        EXPECT_EQ(QXRecycleModel::rowCountWithWhere(DBWhere()), 3);
        EXPECT_TRUE(nothingOwed());
    }
}

// A folder's delete takes the notes filed in it when the user deleted it, not those filed
// later: a move into the folder while its delete is on its way, or a note restored from the bin
// meanwhile, does not end in the folder's delete.
TEST_F(OutboxFolderAnswers, AFolderDeleteTakesOnlyTheNotesItHeldWhenDeleted) {
    clearAll();
    QXFolderModel::deleteWithWhere(DBWhere());
    const Kind kind = kinds().front();
    auto folder = madeFolder("deleted-later");
    ASSERT_TRUE(folder);
    std::string filed, later;
    ASSERT_TRUE(done([&](auto finish) { filed = kind.create("filed before", finish); }));
    ASSERT_TRUE(done([&](auto finish) { later = kind.create("moved after", finish); }));
    filed = std::get<0>(kind.rows().at(0));
    later = std::get<0>(kind.rows().at(1));
    file(kind, filed, folder);
    holdNext("/folder/delete", false);
    auto deleted = removeFolder(folder);
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
    ASSERT_TRUE(deleted->load());
    // Moved into it (a stale menu), and the filed note restored from the bin, while the delete
    // is out.
    auto link = std::make_shared<QXFolderNoteModel>();
    link->folder_id = folder->folder_id;
    link->note_id = later;
    link->note_type = kind.noteType;
    auto moved = start([&](auto finish) {
        QXFolderRequestModel::loadFolderMoveNoteModel(
            link, [finish](bool ok, const qx::Value&, auto) { finish(ok); });
    });
    auto bin = recycled(kind);
    ASSERT_EQ(bin.size(), 1u);
    ASSERT_TRUE(QXRecycleRestore::restore(bin[0]->note_id));
    server().releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return moved->load(); }));
    ASSERT_TRUE(quiet());

    server().clearFaults();
    EXPECT_TRUE(refresh());
    EXPECT_TRUE(refresh());
    std::vector<std::string> titles = liveTitlesOnServer(kind);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"filed before", "moved after"}));
    EXPECT_EQ(liveTitles(kind).size(), std::string("filed before;moved after;").size());
    EXPECT_TRUE(QXFolderNoteModel::searchWithWhere(DBWhere()).empty()) << "filed in a gone folder";
    EXPECT_TRUE(nothingOwed());
}

// A note whose create went unheard (the server took it) is filed here; another device then
// files the server's note elsewhere. Once the create's repeat names the server's id, the move
// made here before meets the server's folder: the later move made elsewhere stands.
TEST_F(OutboxFolderAnswers, AMoveOfANoteWhoseCreateWentUnheardYieldsToALaterMoveElsewhere) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        QXFolderModel::deleteWithWhere(DBWhere());
        QXFolderNoteModel::deleteWithWhere(DBWhere());
        madeFolder("filed-here");
        madeFolder("filed-elsewhere");
        auto named = [](const std::string& name) {
            return QXFolderModel::searchSingleWithWhere(
                DBWhere("folder_name = ?", {qx::Value(name)}));
        };
        const auto here = named("filed-here"), elsewhere = named("filed-elsewhere");
        ASSERT_TRUE(here && elsewhere);
        loseNext(kind.path, 2);
        std::string id;
        ASSERT_TRUE(done([&](auto finish) { id = kind.create("filed twice", finish); }));
        server().clearFaults();
        file(kind, id, here);
        const auto held = liveOnServer(kind.noteType);
        ASSERT_EQ(held.size(), 1u);
        const std::string serverId = held[0].value("note_id", std::string());
        ASSERT_EQ(server().seed("folder_note", userId(),
                                {{{"note_id", serverId},
                                  {"folder_id", elsewhere->folder_id},
                                  {"parent_folder_id", ""},
                                  {"note_type", kind.noteType}}}),
                  1);

        refresh(); // the folder sync first: the move waits for the note's create
        EXPECT_TRUE(refresh());
        const auto link = server().record("folder_note", userId(), serverId);
        ASSERT_TRUE(link.is_object());
        EXPECT_EQ(link.value("folder_id", std::string()), elsewhere->folder_id);
        auto stored =
            QXFolderNoteModel::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(serverId)}));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->folder_id, elsewhere->folder_id);
        EXPECT_FALSE(stored->isLocal || stored->isUpdate);
        EXPECT_TRUE(nothingOwed());
    }
}

// A folder whose create went unheard (the server took it) holds a sub-folder another device
// made in the server's folder. A disband here now cannot reach the server's folder, and a
// delete in its place would take that sub-folder: the disband is refused until the create's
// repeat names the server's folder, then carried out, and the sub-folder stays, at the top.
TEST_F(OutboxFolderAnswers, ADisbandWaitsForAnUnheardCreateAndKeepsTheSubFolders) {
    clearAll();
    QXFolderModel::deleteWithWhere(DBWhere());
    loseNext("/folder/create", 2);
    auto folder = newFolder("unheard");
    ASSERT_TRUE(done([&](auto finish) {
        QXFolderRequestModel::loadFolderCreateFolderModel(
            folder, [finish](bool ok, const qx::Value&, FolderPtr) { finish(ok); });
    }));
    server().clearFaults();
    const auto held = server().records("folder", userId());
    ASSERT_EQ(held.size(), 1u);
    const std::string serverId = held[0].value("folder_id", std::string());
    ASSERT_EQ(server().seed("folder", userId(),
                            {{{"folder_id", "sub-elsewhere"},
                              {"folder_name", "made elsewhere"},
                              {"parent_folder_id", serverId}}}),
              1);
    auto disband = [](const FolderPtr& which) {
        bool result = false;
        EXPECT_TRUE(done([&](auto finish) {
            QXFolderRequestModel::loadFolderDisbandFolderModel(
                which, [finish, &result](bool ok, const qx::Value&) {
                    result = ok;
                    finish(ok);
                });
        }));
        return result;
    };
    auto stored = QXFolderModel::searchSingleWithWhere(DBWhere());
    ASSERT_TRUE(stored && stored->isLocal);
    EXPECT_FALSE(disband(stored)) << "the server's folder is not known here yet";
    EXPECT_EQ(localFolderNames(), std::vector<std::string>{"unheard"});
    EXPECT_FALSE(toasts().empty());

    EXPECT_TRUE(refresh());
    stored = QXFolderModel::searchSingleWithWhere(DBWhere("folder_id = ?", {qx::Value(serverId)}));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(disband(stored));
    EXPECT_TRUE(refresh());
    const auto sub = server().record("folder", userId(), "sub-elsewhere");
    ASSERT_TRUE(sub.is_object());
    EXPECT_EQ(sub.value("delete_at", std::int64_t{0}), 0) << "deleted with the folder";
    EXPECT_EQ(sub.value("parent_folder_id", std::string("?")), "");
    EXPECT_EQ(localFolderNames(), std::vector<std::string>{"made elsewhere"});
    EXPECT_TRUE(nothingOwed());
}

// A note moved into a folder that another device deleted or disbanded meanwhile: the server
// refuses the move ("FolderNotFound"). The refusal is shown, the note is in no folder, nothing
// of the move is owed, and the folder sync goes on to take the server's tree (the move once
// stayed owed and failed every folder sync after it).
TEST_F(OutboxFolderAnswers, AMoveIntoAFolderGoneElsewhereEndsInNoFolder) {
    for (const Kind& kind : kinds()) {
        for (const char* gone : {"delete_at", "disband_at"}) {
            SCOPED_TRACE(std::string(kind.noteType) + " " + gone);
            clearAll();
            QXFolderModel::deleteWithWhere(DBWhere());
            auto folder = madeFolder("gone there");
            ASSERT_TRUE(folder);
            std::string id;
            ASSERT_TRUE(done([&](auto finish) { id = kind.create("moved late", finish); }));
            id = std::get<0>(kind.rows().at(0));
            ASSERT_EQ(server().seed("folder", userId(),
                                    {{{"folder_id", folder->folder_id},
                                      {"folder_name", "gone there"},
                                      {"delete_at", 1},
                                      {gone, 1}}}),
                      1);
            const auto toastsBefore = toasts().size();
            auto link = std::make_shared<QXFolderNoteModel>();
            link->folder_id = folder->folder_id;
            link->note_id = id;
            link->note_type = kind.noteType;
            ASSERT_TRUE(completed([&](auto finish) {
                QXFolderRequestModel::loadFolderMoveNoteModel(
                    link, [finish](bool ok, const qx::Value&, auto) { finish(ok); });
            }));
            ASSERT_TRUE(quiet());
            ASSERT_EQ(toasts().size(), toastsBefore + 1);
            EXPECT_EQ(toasts().back(), "文件夹不存在");
            EXPECT_TRUE(QXFolderNoteModel::searchWithWhere(DBWhere()).empty());
            EXPECT_TRUE(nothingOwed());

            EXPECT_TRUE(folderSync()) << "the refused move failed the folder sync";
            EXPECT_TRUE(localFolderNames().empty());
            EXPECT_TRUE(QXFolderNoteModel::searchWithWhere(DBWhere()).empty());
            EXPECT_TRUE(nothingOwed());
        }
    }
}

// A folder whose rename the server refused in words is kept as the user left it; once another
// device deletes or disbands the folder, the folder sync takes it away here too (it once stayed
// listed for good, taking moves the server refused).
TEST_F(OutboxFolderAnswers, AFolderKeptForARefusedRenameGoesWhenDeletedElsewhere) {
    for (const char* gone : {"delete_at", "disband_at"}) {
        SCOPED_TRACE(gone);
        clearAll();
        QXFolderModel::deleteWithWhere(DBWhere());
        auto folder = madeFolder("first name");
        ASSERT_TRUE(folder);
        PathFault refused;
        refused.code = "ParamsError";
        refused.msg = "名称不合规";
        refused.times = 1;
        server().setFaultCarrying("refused name", refused);
        auto renamed = rename(folder, "refused name");
        ASSERT_TRUE(waitUntil([&] { return renamed->load(); }));
        ASSERT_TRUE(quiet());
        server().clearFaults();
        EXPECT_TRUE(folderSync());
        EXPECT_EQ(localFolderNames(), std::vector<std::string>{"refused name"}) << "not kept";

        ASSERT_EQ(server().seed("folder", userId(),
                                {{{"folder_id", folder->folder_id},
                                  {"folder_name", "first name"},
                                  {"delete_at", 1},
                                  {gone, 1}}}),
                  1);
        EXPECT_TRUE(folderSync());
        EXPECT_TRUE(localFolderNames().empty());
        EXPECT_TRUE(nothingOwed());
    }
}

} // namespace
