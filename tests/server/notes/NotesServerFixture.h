#pragma once
// A server in memory on a free port with one account signed in on "device-a".
#include <gtest/gtest.h>

#include "NotesServer.h"
#include "NotesTestClient.h"

namespace qx::server::test {

class NotesServerFixture : public ::testing::Test {
protected:
    static constexpr const char* kUser = "13800000001";
    static constexpr const char* kPassword = "secret-1";

    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.error();
        userId = server.createAccount(kUser, kPassword, "Alice");
        ASSERT_FALSE(userId.empty());
        ASSERT_EQ(client.signIn(kUser, kPassword).code(), "OperationSuccess");
    }

    // Creates a common note and answers its id.
    std::string createNote(const std::string& title) {
        Reply r = client.send("POST", "/common_note",
                              nlohmann::json{{"title", title}, {"content", "[]"}});
        EXPECT_EQ(r.code(), "OperationSuccess") << r.body;
        return r.body.value("note_id", "");
    }

    NotesServer server;
    NotesTestClient client{server};
    std::string userId;
};

} // namespace qx::server::test
