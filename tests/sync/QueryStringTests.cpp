// Query values reach the server intact, and server addresses come from the user defaults.
#include "sync/support/SyncTestFixture.h"

#include "platform/foundation/UserDefaults.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXQueryString.h"
#include "sync/QXServerAddress.h"
#include "sync/QXServerReply.h"

using namespace qx;
using namespace qx::test;

namespace {

using QueryStrings = SyncTestFixture;

// Checks that text put into a query arrives unchanged, first by fetching seeded notes by id
// through signed requests, then on the encoder's output alone. The last test covers the server
// addresses: which texts the setter accepts, how it trims them, and what the getters answer when
// the stored value is unusable.
TEST_F(QueryStrings, IdsWithEveryTroublesomeCharacterRoundTrip) {
    ASSERT_TRUE(signIn());
    // "%2F" and "a%20b" already look encoded. Their percent sign must itself be encoded, as in
    // "a%2520b", or the server would look for "a b".
    const std::vector<std::string> ids = {"a&b=c",     "#fragment", "1+1 2", "100%",  "a/b/../c",
                                          "便签 笔记", "?x=y&z",    "%2F",   "a%20b", "\"'<>"};
    nlohmann::json records = nlohmann::json::array();
    for (const auto& id : ids)
        records.push_back({{"note_id", id}, {"title", "t"}});
    ASSERT_EQ(server->seed("common_note", userId, records), static_cast<int>(ids.size()));
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        Completion<Value> reply;
        Completion<Error> failure;
        QXHttpsRequest::get(QXQueryString::urlWithQuery(url("/common_note"), {{"note_id", id}}),
                            Value(), Dictionary(), true, reply.block(), failure.block());
        ASSERT_TRUE(runUntil([&] { return reply.done() || failure.done(); }));
        ASSERT_TRUE(reply.done());
        EXPECT_EQ(QXServerReply::code(reply.get<0>()), "OperationSuccess")
            << QXServerReply::msg(reply.get<0>());
        EXPECT_EQ(reply.get<0>()["note"]["note_id"].stringOr(), id);
    }
}

TEST(QueryString, EncodesEverythingButUnreservedCharacters) {
    EXPECT_EQ(QXQueryString::encode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(QXQueryString::encode("& =#+%/?:"), "%26%20%3D%23%2B%25%2F%3F%3A");
    // One character of three UTF-8 bytes, each encoded by itself.
    EXPECT_EQ(QXQueryString::encode("便"), "%E4%BE%BF");
    EXPECT_EQ(QXQueryString::urlWithQuery("http://h/p", {}), "http://h/p");
    // Names are encoded like values, and an empty value keeps its "c=". An address that already
    // has a query, as below, is extended with "&" instead of a second "?".
    EXPECT_EQ(QXQueryString::urlWithQuery("http://h/p", {{"a b", "1"}, {"c", ""}}),
              "http://h/p?a%20b=1&c=");
    EXPECT_EQ(QXQueryString::urlWithQuery("http://h/p?x=1", {{"y", "2"}}), "http://h/p?x=1&y=2");
    EXPECT_EQ(QXQueryString::number(-42), "-42");
}

TEST(ServerAddress, UserDefaultsWithLoopbackDefaults) {
    TempHome home;
    EXPECT_EQ(QXServerAddress::NotesServerBaseURL(), QXServerAddress::kDefaultNotesServerBaseURL);
    EXPECT_EQ(QXServerAddress::storeLookupURL(),
              std::string(QXServerAddress::kDefaultStoreLookupURL) +
                  "/lookup?id=" + QXServerAddress::kStoreIdentifier);

    // No stored value means that the text is refused. Trailing slashes are dropped, while a path
    // such as "/api" stays.
    struct Case {
        std::string text;
        std::optional<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
        {"https://notes.example.com//", "https://notes.example.com"},
        {"https://notes.example.com/api", "https://notes.example.com/api"},
        {"ftp://notes.example.com", std::nullopt},
        {"notes.example.com", std::nullopt},
        {"http://h/?q=1", std::nullopt},
        {"http://h/#f", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string before = QXServerAddress::NotesServerBaseURL();
        Error error;
        bool stored = QXServerAddress::setNotesServerBaseURL(c.text, &error);
        EXPECT_EQ(stored, c.stored.has_value());
        EXPECT_EQ(QXServerAddress::NotesServerBaseURL(), c.stored.value_or(before));
        if (!stored) {
            EXPECT_EQ(error.domain, QXServerAddress::kErrorDomain);
        }
    }

    // A damaged stored value is not used.
    ASSERT_TRUE(UserDefaults::setObject(Value("javascript:alert(1)"),
                                        QXServerAddress::kNotesServerBaseURLKey));
    // Writing through UserDefaults goes around the setter's check, so the getter has to check as
    // well. It falls back to the default, as the last good address has been overwritten.
    EXPECT_EQ(QXServerAddress::NotesServerBaseURL(), QXServerAddress::kDefaultNotesServerBaseURL);
    // A number where a text belongs is treated the same way.
    ASSERT_TRUE(UserDefaults::setObject(Value(12), QXServerAddress::kStoreLookupURLKey));
    EXPECT_EQ(QXServerAddress::storeLookupBaseURL(), QXServerAddress::kDefaultStoreLookupURL);
}

} // namespace
