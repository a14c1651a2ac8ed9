// What a request body may build once parsed. A stranger's body on a signed route is refused from
// the head and the raw bytes, never parsed; an open route's body is a small form; a signed-in
// client's body may be a large note but not a document of millions of empty objects.
#include "AllocationMeter.h"
#include "NotesServerFixture.h"
#include "RawConnection.h"

#include <future>
#include <vector>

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

// The status line of the answer to `head` + `body`, sent over a connection of its own (the
// body is sent from where it is, not copied).
std::string statusOf(int port, const std::string& head, const std::string& body) {
    RawConnection connection(port, 60);
    if (!connection.sendAll(head) || !connection.sendAll(body)) return "not sent";
    const std::string answer = connection.readAll();
    return answer.substr(0, answer.find("\r\n"));
}

// An answer, or a refusal of a body past the budget (HTTP 503; the connection closes at once, so
// a client still sending may see it cut instead).
bool servedOrRefused(const std::string& status) {
    return status == "HTTP/1.1 200 OK" || status == "HTTP/1.1 503 Service Unavailable" ||
           status == "not sent" || status.empty();
}

// Sends each head with `body`, all at once; answers the status lines.
std::vector<std::string> sendAtOnce(int port, const std::vector<std::string>& heads,
                                    const std::string& body) {
    std::vector<std::future<std::string>> sent;
    for (const std::string& head : heads)
        sent.push_back(std::async(std::launch::async, [&] { return statusOf(port, head, body); }));
    std::vector<std::string> statuses;
    for (auto& s : sent)
        statuses.push_back(s.get());
    return statuses;
}

std::string headFor(const std::string& target, std::size_t length, const std::string& more = "") {
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Connection: close\r\nContent-Length: " +
           std::to_string(length) + "\r\n" + more + "\r\n";
}

TEST_F(DocumentBounds, BodiesAndTheirDocumentsAtOnceStayWithinOneBudget) {
    // Before sign-in, 16 bodies of one 4 MiB number each (74 MB each to refuse, when the parse
    // counted only the values it built); signed in, 16 bodies of 3.5 MiB of empty objects
    // (58 MB each as documents, 938 MB together). The peaks count what this whole program
    // holds, the bodies sent included (each sent from one text, not copied).
    const std::string numbers = R"({"phonenumber":)" + std::string(4 * 1024 * 1024, '7') + "}";
    std::vector<std::string> heads(16, headFor("/phonenumber_validity_checks", numbers.size()));
    std::size_t before = AllocationMeter::held();
    AllocationMeter::mark();
    for (const std::string& status : sendAtOnce(server.port(), heads, numbers))
        EXPECT_TRUE(servedOrRefused(status)) << status;
    EXPECT_LT(AllocationMeter::peak() - before, 100u * 1024 * 1024);

    const std::string objects = withEmptyObjects(R"({"title":"t",)", 7 * 1024 * 1024 / 6);
    heads.clear();
    for (int i = 0; i < 16; ++i) {
        // Signed as the client signs (each with a nonce of its own), before the count starts.
        const std::string timestamp = std::to_string(server.nowMicroseconds() / 1'000'000);
        const std::string nonce = freshNonce();
        const std::string signature = md5Hex(server.baseURL() + "/common_note" + client.sessionId +
                                             timestamp + nonce + objects);
        heads.push_back(headFor("/common_note", objects.size(),
                                "DeviceId: device-a\r\nSignature: " + signature +
                                    "\r\nTimestamp: " + timestamp + "\r\nNonce: " + nonce +
                                    "\r\nSessionId: " + client.sessionId + "\r\n"));
    }
    before = AllocationMeter::held();
    AllocationMeter::mark();
    for (const std::string& status : sendAtOnce(server.port(), heads, objects))
        EXPECT_TRUE(servedOrRefused(status)) << status;
    EXPECT_LT(AllocationMeter::peak() - before, 300u * 1024 * 1024);
    // Each document is charged as it grows (to its own bound, 48 MiB, when it has the budget
    // alone), never past the budget of all.
    NotesServerOptions defaults;
    EXPECT_GT(server.memoryFigures().bodiesHighest, 32u * 1024 * 1024);
    EXPECT_LE(server.memoryFigures().bodiesHighest, defaults.maxBodyBytesInFlight);
    EXPECT_EQ(server.memoryFigures().bodies, 0u);
    EXPECT_FALSE(createNote("after").empty()); // and a normal request is served
}

} // namespace
} // namespace qx::server::test
