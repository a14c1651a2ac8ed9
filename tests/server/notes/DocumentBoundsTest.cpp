// What a request body may build once parsed. A stranger's body on a signed route is refused from
// the head and the raw bytes, never parsed; an open route's body is a small form; a signed-in
// client's body may be a large note but not a document of millions of empty objects.
#include "NotesServerFixture.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

// `prefix` then the array of `count` empty objects: {"title":"t","a":[{},{},…]}.
std::string withEmptyObjects(const std::string& prefix, std::size_t count) {
    std::string text = prefix + R"("a":[{})";
    for (std::size_t i = 1; i < count; ++i)
        text += ",{}";
    return text + "]}";
}

class DocumentBounds : public NotesServerFixture {};

TEST_F(DocumentBounds, BodiesAreRefusedPastWhatTheirDocumentMayTake) {
    json items = json::array();
    for (int i = 0; i < 2000; ++i)
        items.push_back({{"content", "item " + std::to_string(i)}, {"sort", i}, {"done", "off"}});
    NotesTestClient stranger(server, "device-z");
    const struct {
        const char* name;
        NotesTestClient& by;
        const char* target;
        std::string body;
        const char* code;
    } cases[] = {
        {"a large note", client, "/common_note",
         json{{"title", "large"}, {"content", std::string(7 * 1024 * 1024, 'x')}}.dump(),
         "OperationSuccess"},
        {"a to-do note of 2,000 items", client, "/upgrade/todo_note",
         json{{"title", "items"}, {"chunks", items}}.dump(), "OperationSuccess"},
        // 2.4 MiB of text, about 70 MB as a document: past the signed routes' bound.
        {"a note with 800,000 empty objects", client, "/common_note",
         withEmptyObjects(R"({"title":"t",)", 800'000), "ParamsError"},
        {"a sign-in form", stranger, "/phonenumber_validity_checks",
         R"({"phonenumber":"13800000001"})", "OperationSuccess"},
        {"a sign-in form with 1,000 empty objects", stranger, "/phonenumber_validity_checks",
         withEmptyObjects(R"({"phonenumber":"13800000001",)", 1000), "ParamsError"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.by.sendRaw("POST", c.target, c.body).code(), c.code) << c.name;
    EXPECT_EQ(server.recordCount("common_note", userId), 1);
    EXPECT_EQ(server.recordCount("todo_chunk", userId), 2000);
}

TEST_F(DocumentBounds, SignedRoutesCheckSignatureAndSessionBeforeTheBody) {
    // No account: the signature is right (over an empty session), the session is not; a
    // malformed body unsigned. Each is refused for what it is, its body never looked at.
    NotesTestClient stranger(server, "device-z");
    EXPECT_EQ(stranger.sendRaw("POST", "/common_note", withEmptyObjects("{", 100'000)).code(),
              "SessionExpired");
    EXPECT_EQ(stranger
                  .sendRaw("POST", "/common_note", R"({"title": )",
                           signingWith([](Signing& s) { s.signedBody = "{}"; }))
                  .code(),
              "SignatureInvalid");
    // Signed in, the same malformed body is the body's fault.
    EXPECT_EQ(client.sendRaw("POST", "/common_note", R"({"title": )").code(), "ParamsError");
}

TEST_F(DocumentBounds, AnEmptyObjectBodyIsLeftOutOfTheSignatureWhateverItsSpacing) {
    const std::string id = createNote("x");
    const auto unsignedBody = signingWith([](Signing& s) { s.signedBody = ""; });
    for (const std::string body : {"{}", " {\r\n\t} ", "\xEF\xBB\xBF{}"})
        EXPECT_EQ(
            client.sendRaw("PUT", "/common_note/nonteam?note_id=" + id, body, unsignedBody).code(),
            "OperationSuccess")
            << body;
    // Anything else is signed with the body: here signed without it, so refused.
    for (const std::string body : {"{\"a\":1}", "{} x", "{", " "})
        EXPECT_EQ(
            client.sendRaw("PUT", "/common_note/nonteam?note_id=" + id, body, unsignedBody).code(),
            "SignatureInvalid")
            << body;
}

} // namespace
} // namespace qx::server::test
