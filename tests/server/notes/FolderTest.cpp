/*
 * Drives the folder routes through the test client and checks the replies and the listing from
 * /folders_and_notes. Ids returned by earlier creates feed the later moves, disbands, renames and
 * deletes, so the steps within a test depend on their order. Two tests use the fixture's signed-in
 * client, while the limit test builds a server and client of its own.
 */
#include "NotesServerFixture.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

class FolderTest : public NotesServerFixture {
protected:
    // An empty `parent` makes a top-level folder; passing another folder's id makes a sub-folder.
    // The EXPECT doesn't stop a failed create, so the reply is printed before its id is read.
    std::string createFolder(const std::string& name, const std::string& parent = {}) {
        Reply r = client.send("POST", "/folder/create",
                              json{{"parent_folder_id", parent},
                                   {"folder_name", name},
                                   {"folder_icon", "i"},
                                   {"folder_create_at", 100}});
        EXPECT_EQ(r.code(), "OperationSuccess") << r.body;
        return r.body["folder"].value("folder_id", "");
    }
};

TEST_F(FolderTest, TwoLevelsAndMoves) {
    const std::string top = createFolder("work");
    const std::string sub = createFolder("reports", top);
    // `sub` already has `top` as its parent, so a folder inside it would be a third level, which
    // is refused.
    EXPECT_EQ(
        client.send("POST", "/folder/create", json{{"parent_folder_id", sub}, {"folder_name", "x"}})
            .code(),
        "ChildFolderNotAllowed");
    const std::string note = createNote("n");
    Reply moved = client.send("POST", "/common_note/to_folder",
                              json{{"parent_folder_id", top},
                                   {"folder_id", sub},
                                   {"folder_name", "reports"},
                                   {"folder_icon", "i"},
                                   {"folder_create_at", 100},
                                   {"note_id", note}});
    ASSERT_EQ(moved.code(), "OperationSuccess") << moved.body;
    EXPECT_EQ(moved.body["note"]["folder_id"], sub);
    EXPECT_EQ(moved.body["note"]["parent_folder_id"], top);
    EXPECT_EQ(moved.body["note"]["note_type"], "common_note");
    // Each refusal has one bad id: here the folder exists and the note doesn't, next the note
    // exists and the folder doesn't. That way the code names the id at fault.
    EXPECT_EQ(client
                  .send("POST", "/common_note/to_folder",
                        json{{"folder_id", sub}, {"note_id", "missing"}})
                  .code(),
              "NoteNotFound");
    EXPECT_EQ(client
                  .send("POST", "/common_note/to_folder",
                        json{{"folder_id", "missing"}, {"note_id", note}})
                  .code(),
              "FolderNotFound");

    Reply tree = client.send("GET", "/folders_and_notes");
    EXPECT_EQ(tree.body["folders"].size(), 2u);
    ASSERT_EQ(tree.body["notes"].size(), 1u);

    // Disbanding the top folder lifts its sub-folder; the note stays in the sub-folder.
    ASSERT_EQ(client.send("POST", "/folder/disband", json{{"folder_id", top}}).code(),
              "OperationSuccess");
    tree = client.send("GET", "/folders_and_notes");
    // The size is asserted before `[0]` is read, so a wrong count ends the test there.
    ASSERT_EQ(tree.body["folders"].size(), 1u);
    EXPECT_EQ(tree.body["folders"][0]["parent_folder_id"], "");
    ASSERT_EQ(tree.body["notes"].size(), 1u);
    EXPECT_EQ(tree.body["notes"][0]["parent_folder_id"], "");

    // Unlike disbanding, deleting a folder takes its notes along: both lists end empty.
    ASSERT_EQ(client.send("POST", "/folder/delete", json{{"folder_id", sub}}).code(),
              "OperationSuccess");
    tree = client.send("GET", "/folders_and_notes");
    EXPECT_EQ(tree.body["folders"].size(), 0u);
    EXPECT_EQ(tree.body["notes"].size(), 0u);
    EXPECT_EQ(client.send("POST", "/folder/rename", json{{"folder_id", sub}, {"folder_name", "x"}})
                  .code(),
              "FolderNotFound");
}

TEST_F(FolderTest, FolderLimit) {
    // The limit is an option given when the server is constructed, so this test needs its own
    // server, account and sign-in.
    NotesServerOptions options;
    options.folderLimit = 2;
    NotesServer limited(options);
    ASSERT_TRUE(limited.start());
    limited.createAccount(kUser, kPassword);
    NotesTestClient c(limited);
    ASSERT_EQ(c.signIn(kUser, kPassword).code(), "OperationSuccess");
    // With a limit of 2, "a" and "b" fill it and the third create, "c", is refused.
    for (const char* name : {"a", "b"})
        EXPECT_EQ(c.send("POST", "/folder/create", json{{"folder_name", name}}).code(),
                  "OperationSuccess");
    EXPECT_EQ(c.send("POST", "/folder/create", json{{"folder_name", "c"}}).code(),
              "TooMuchFolders");
}

// A sub-folder's record carries its parent's name as well as its id, so renaming the parent must
// also change the children.
TEST_F(FolderTest, RenameKeepsSubFoldersInStep) {
    const std::string top = createFolder("old");
    createFolder("child", top);
    ASSERT_EQ(
        client.send("POST", "/folder/rename", json{{"folder_id", top}, {"folder_name", "new"}})
            .code(),
        "OperationSuccess");
    Reply tree = client.send("GET", "/folders_and_notes");
    for (const auto& f : tree.body["folders"]) {
        // Skips the renamed folder itself, whichever position it has in the list, leaving the
        // child to check.
        if (f["folder_id"] != top) {
            EXPECT_EQ(f["parent_folder_name"], "new");
        }
    }
}

} // namespace
} // namespace qx::server::test
