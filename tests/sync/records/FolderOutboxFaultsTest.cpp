// Folder creates against faults of the notes server: a sub-folder made under a parent whose
// delete's answer was lost (the server holds the parent deleted, this device still lists it),
// under a parent whose own create is still out, and a sub-folder create whose answer was lost
// before the user deleted it. What the server holds decides; the user's folder ends somewhere
// the user finds it, on the server too, after one push, and nothing stays owed.
#include "FolderSupport.h"
#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXOutboxModel.h"
#include "sync/QXFolderRequestModel.h"

#include <map>

namespace {

using qx::server::PathFault;
using FolderPtr = QXFolderRequestModel::FolderPtr;
using FolderCalls = Completion<bool, const qx::Value&, FolderPtr>;
using ReplyCalls = Completion<bool, const qx::Value&>;
using DoneCalls = Completion<bool>;

using qx::test::newFolder;

FolderPtr storedNamed(const std::string& name) {
    return QXFolderModel::searchSingleWithWhere(DBWhere("folder_name = ?", {qx::Value(name)}));
}

class FolderOutboxFaults : public RecordsTest {
protected:
    FolderCalls create(FolderPtr folder) {
        return runOnce(QXFolderRequestModel::loadFolderCreateFolderModel, std::move(folder));
    }
    // The next answers of a path are lost after the server committed them: twice, so a send
    // that a closed reused connection makes the transport repeat loses its answer as well.
    void loseNextReply(const std::string& path) {
        PathFault lost;
        lost.dropReplyAfterCommit = true;
        lost.times = 2;
        server().setFault(path, lost);
    }
    // A synced folder the server then holds deleted while this device still lists it: another
    // device deleted it, and this one has not pulled since.
    FolderPtr parentDeletedUnheard(const std::string& name) {
        auto parent = newFolder(name);
        EXPECT_TRUE(create(parent).get<0>());
        EXPECT_EQ(server().seed("folder", userId(),
                                {{{"folder_id", parent->folder_id},
                                  {"folder_name", name},
                                  {"delete_at", server().nowMicroseconds()}}}),
                  1);
        EXPECT_TRUE(storedNamed(name)) << "the folder stays listed until its deletion is pulled";
        return parent;
    }
    // Live folders on the server by name, with their parent's id.
    std::map<std::string, std::string> serverFolders() {
        std::map<std::string, std::string> live;
        for (const auto& record : server().records("folder", userId())) {
            const auto deleted = record.find("delete_at");
            if (deleted != record.end() && deleted->is_number() && deleted->get<long long>() != 0)
                continue;
            const auto parent = record.find("parent_folder_id");
            live[record.value("folder_name", "")] =
                parent == record.end() || parent->is_null()
                    ? std::string()
                    : (parent->is_string() ? parent->get<std::string>() : parent->dump());
        }
        return live;
    }
    void subFolderOfParentDeletedUnheard(bool createAnswerLost) {
        const std::string parentName = createAnswerLost ? "p-lost" : "p-heard";
        const std::string subName = createAnswerLost ? "s-lost" : "s-heard";
        auto parent = parentDeletedUnheard(parentName);
        if (createAnswerLost) loseNextReply("/folder/create");
        auto made = create(newFolder(subName, parent));
        server().clearFaults();
        if (createAnswerLost) {
            EXPECT_FALSE(made.get<0>());
            EXPECT_TRUE(pushFolders());
        } else {
            EXPECT_TRUE(made.get<0>());
        }
        auto live = serverFolders();
        ASSERT_TRUE(live.count(subName));
        EXPECT_EQ(live[subName], "");
        auto stored = storedNamed(subName);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->isLocal, 0);
        EXPECT_EQ(stored->parent_folder_id, "");
        EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere("1 = 1")), 0);
        EXPECT_TRUE(pullFolders());
        EXPECT_FALSE(storedNamed(parentName));
        ASSERT_TRUE(storedNamed(subName));
        EXPECT_EQ(storedNamed(subName)->folder_id, stored->folder_id);
    }
    bool pushFolders() {
        DoneCalls pushed;
        QXFolderRequestModel::loadSncLocalDispatchFolderCreateAndUpdateCompleteBlock(
            pushed.block());
        awaitOnce(pushed);
        return pushed.get<0>();
    }
    bool pullFolders() {
        ReplyCalls pulled;
        QXFolderRequestModel::loadFolderAndNotesCompleteBlock(pulled.block());
        awaitOnce(pulled);
        return pulled.get<0>();
    }
};

// The parent's delete reached the server unheard; the sub-folder's own create is answered at
// once, or its answer is lost and the next push sends it. Either way one push leaves it live
// at the top level on the server, stored here under the server's id with nothing owed.
TEST_F(FolderOutboxFaults, ASubFolderOfAParentDeletedUnheardEndsAtTheTopOnTheServer) {
    for (const bool createAnswerLost : {true, false}) {
        SCOPED_TRACE(createAnswerLost ? "create's answer lost" : "create answered");
        subFolderOfParentDeletedUnheard(createAnswerLost);
    }
}

// A sub-folder made while its parent's create has not got through waits for it (the server
// would not know the parent's temporary id); the next push makes both, nested as the user made
// them.
TEST_F(FolderOutboxFaults, ASubFolderOfAFolderStillLocalWaitsForItsParent) {
    makeUnreachable("/folder/create");
    auto parent = newFolder("waiting-top");
    EXPECT_FALSE(create(parent).get<0>());
    server().clearFaults();
    auto sub = newFolder("waiting-sub", parent);
    EXPECT_FALSE(create(sub).get<0>());
    auto pending = storedNamed("waiting-sub");
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->parent_folder_id, parent->folder_id) << "still under its parent";
    EXPECT_EQ(pending->isLocal, 1);

    EXPECT_TRUE(pushFolders());
    auto live = serverFolders();
    ASSERT_TRUE(live.count("waiting-top"));
    ASSERT_TRUE(live.count("waiting-sub"));
    auto top = storedNamed("waiting-top");
    ASSERT_TRUE(top);
    EXPECT_EQ(live["waiting-sub"], top->folder_id);
    EXPECT_EQ(storedNamed("waiting-sub")->parent_folder_id, top->folder_id);
    EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere("1 = 1")), 0);
}

// A sub-folder waits for its parent's create, whose answer was lost; another device then
// deletes the parent. The push's repeat of the parent's create learns it is deleted, and the
// sub-folder, now at the top level here, is made there in the same push.
TEST_F(FolderOutboxFaults, ASubFolderWaitingForAParentDeletedElsewhereIsMadeAtTheTopInOnePush) {
    loseNextReply("/folder/create");
    auto parent = newFolder("p-elsewhere");
    EXPECT_FALSE(create(parent).get<0>());
    server().clearFaults();
    EXPECT_FALSE(create(newFolder("s-waiting", parent)).get<0>()) << "waits for its parent";
    std::string parentId;
    for (const auto& record : server().records("folder", userId()))
        if (record.value("folder_name", "") == "p-elsewhere")
            parentId = record.value("folder_id", "");
    ASSERT_FALSE(parentId.empty()) << "the server took the parent's create";
    ASSERT_EQ(server().seed("folder", userId(),
                            {{{"folder_id", parentId},
                              {"folder_name", "p-elsewhere"},
                              {"delete_at", server().nowMicroseconds()}}}),
              1);

    EXPECT_TRUE(pushFolders());
    auto live = serverFolders();
    ASSERT_TRUE(live.count("s-waiting")) << "not made in this push";
    EXPECT_EQ(live["s-waiting"], "");
    EXPECT_FALSE(live.count("p-elsewhere"));
    auto stored = storedNamed("s-waiting");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->isLocal, 0);
    EXPECT_EQ(stored->parent_folder_id, "");
    EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere("1 = 1")), 0);
}

// A sub-folder create the server refused (its parent was deleted) with the answer lost, then
// the user deletes the sub-folder here: the push asks the server by the temporary id, learns it
// holds nothing under it, and the entry is settled; the folder pull takes the tree in again.
TEST_F(FolderOutboxFaults, AnUnheardRefusedCreateOfAFolderDeletedHereIsSettledByOnePush) {
    auto parent = parentDeletedUnheard("p-gone");
    loseNextReply("/folder/create");
    auto sub = newFolder("s-gone", parent);
    EXPECT_FALSE(create(sub).get<0>());
    server().clearFaults();
    auto removed =
        runOnce(QXFolderRequestModel::loadFolderDeleteFolderModel, storedNamed("s-gone"));
    EXPECT_TRUE(removed.get<0>());
    ASSERT_FALSE(storedNamed("s-gone"));

    EXPECT_TRUE(pushFolders());
    EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere("1 = 1")), 0);
    EXPECT_TRUE(pullFolders());
    EXPECT_FALSE(storedNamed("p-gone")) << "the pull took in the server's tree";
    EXPECT_TRUE(serverFolders().empty());
}

} // namespace
