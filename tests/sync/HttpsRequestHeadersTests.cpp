// What the signed layer puts on the wire: headers, signature input and body, checked at a
// server that records requests as they arrive.
#include "sync/support/CaptureServer.h"
#include "sync/support/SyncTestFixture.h"

#include "model/QXAccountTools.h"
#include "model/QXString.h"
#include "platform/foundation/AsciiCase.h"
#include "platform/foundation/Date.h"
#include "sync/QXAccountRequests.h"
#include "sync/QXDeviceHeaders.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXRequestBodies.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>

using namespace qx;
using namespace qx::test;

namespace {

// The clock stands still at this time, so the Timestamp header can be compared with a fixed text.
constexpr double kNow = 1765555555.0;

// The letters run from a to y; a z makes the text no nonce, as does any other length.
bool isNonce(const std::string& text) {
    if (text.size() != QXHttpsRequest::kNonceLength) return false;
    for (char c : text)
        if (c < 'a' || c > 'y') return false;
    return true;
}

// Requests go through QXHttpsRequest to a server that records them, and the tests compare the
// record with what should have been sent. send() makes one request and waits for its end;
// expectedSignature() then rebuilds the signature from the recorded request, not from the
// parameters, so a difference between the bytes signed and the bytes sent shows up as a mismatch.
// The account and its session come from the base fixture.
class HttpsRequestHeaders : public SyncTestFixture {
protected:
    void SetUp() override {
        SyncTestFixture::SetUp();
        // Set after the base's SetUp, so that this clock has the last word.
        Date::setWallClock([] { return Date::fromTimeIntervalSince1970(kNow); });
    }

    // Sends one request through the layer to the capture server; answers what arrived.
    CaptureServer::Request send(const std::string& method, const std::string& path,
                                const Value& parameters, const Dictionary& headers, bool isSing) {
        Completion<Value> success;
        Completion<Error> failure;
        std::string address = capture.baseURL() + path;
        // Any method but GET, POST and PUT is sent as a DELETE.
        if (method == "GET")
            QXHttpsRequest::get(address, parameters, headers, isSing, success.block(),
                                failure.block());
        else if (method == "POST")
            QXHttpsRequest::post(address, parameters, headers, isSing, success.block(),
                                 failure.block());
        else if (method == "PUT")
            QXHttpsRequest::put(address, parameters, headers, isSing, success.block(),
                                failure.block());
        else
            QXHttpsRequest::del(address, parameters, headers, isSing, success.block(),
                                failure.block());
        EXPECT_TRUE(runUntil([&] { return success.done() || failure.done(); }));
        // The wait above ends with the first block called, so the counts make sure that it was
        // success, called once, and that failure was not called as well.
        EXPECT_EQ(success.calls, 1);
        EXPECT_EQ(failure.calls, 0);
        if (failure.done()) ADD_FAILURE() << failure.get<0>().description();
        // This is the newest request recorded, which is the right one only because requests are
        // sent one at a time and waited for.
        return capture.last();
    }

    // The signature the server must find: the URL as it arrived, then the session when
    // there is one, the time stamp, the nonce and the body as it arrived.
    std::string expectedSignature(const CaptureServer::Request& r) {
        // The parts are joined without separators. A missing header reads as an empty text and
        // adds nothing, so one formula serves requests with and without a session.
        return QXString::MD5ForLower32Bate(capture.baseURL() + r.target + r.header("SessionId") +
                                           r.header("Timestamp") + r.header("Nonce") + r.body);
    }

    // Each test gets a fixture of its own and with it a new server, so received() holds nothing
    // from other tests.
    CaptureServer capture;
};

// One row of the table: the request to send, whether an account is signed in while it goes out,
// and the SessionId that must arrive. Rows are filled by position, so a new field has to be added
// to every row or placed last.
struct HeaderCase {
    const char* name;
    const char* method;
    bool isSing;
    bool signedIn;
    Dictionary callerHeaders;
    Value parameters;
    // "none", "stored" (the stored account's session) or the caller's value.
    std::string session;
};

TEST_F(HttpsRequestHeaders, TableOfCases) {
    ASSERT_TRUE(signIn());
    const std::string stored = sessionId();
    // With an empty session the "stored" rows would compare one empty text with another and prove
    // nothing.
    ASSERT_FALSE(stored.empty());
    const Dictionary body{{"note_id", Value("n1")}, {"title", Value("便签 \"quoted\"")}};
    // A note's body: written and signed on the layer's own queue.
    std::string content = R"({"version":"101","content":[)";
    // The content alone grows to at least twice kAsideBytes. The two asserts below make sure that
    // the table has bodies on both sides of isLarge(), since the two kinds are written in
    // different places.
    while (content.size() < 2 * QXRequestBodies::kAsideBytes)
        content += R"({"type":0,"text":"便签\n","color":"#333333"},)";
    content += R"({"type":0,"text":"end"}]})";
    const Dictionary large{{"note_id", Value("n1")}, {"content", Value(content)}};
    ASSERT_TRUE(QXRequestBodies::isLarge(large));
    ASSERT_FALSE(QXRequestBodies::isLarge(body));
    // For SessionId the rows show an order of precedence: a caller's value first, even an empty
    // one, then the stored session, and only for signed requests. An unsigned request adds neither
    // a session nor a signature of its own, but passes on those the caller gave.
    const std::vector<HeaderCase> cases = {
        {"unsigned plain", "GET", false, true, Dictionary{{"X-Extra", Value("1")}}, Value(),
         "none"},
        {"unsigned keeps a caller's SessionId", "POST", false, true,
         Dictionary{{"SessionId", Value("abc")}}, Value(body), "abc"},
        {"signed while signed out", "POST", true, false, Dictionary(), Value(body), "none"},
        {"signed while signed out, GET", "GET", true, false, Dictionary(), Value(), "none"},
        {"signed with the stored session", "PUT", true, true, Dictionary(), Value(body), "stored"},
        {"a caller's SessionId wins", "POST", true, true,
         Dictionary{{"SessionId", Value("caller-session")}}, Value(body), "caller-session"},
        {"a caller's empty SessionId is sent and not signed", "DELETE", true, true,
         Dictionary{{"SessionId", Value("")}}, Value(), ""},
        {"a large body signed with the stored session", "PUT", true, true, Dictionary(),
         Value(large), "stored"},
        {"a large body signed while signed out", "POST", true, false, Dictionary(), Value(large),
         "none"},
        {"a large body with a caller's SessionId", "PUT", true, true,
         Dictionary{{"SessionId", Value("caller-session")}}, Value(large), "caller-session"},
        {"a large unsigned body keeps a caller's Signature", "POST", false, true,
         Dictionary{{"Signature", Value("the caller's")}}, Value(large), "none"},
        {"the layer's device headers replace the caller's", "GET", true, true,
         Dictionary{{"deviceid", Value("forged")}, {"OS", Value("Windows")}}, Value(), "stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A signed-out row removes the account just for its own request. It signs in again
        // straight after, so each row starts with an account in place.
        if (!c.signedIn) QXAccountTools::removeAccount();
        auto r = send(c.method, "/probe", c.parameters, c.callerHeaders, c.isSing);
        if (!c.signedIn) {
            ASSERT_TRUE(signIn());
        }

        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.header("DeviceId"), "test-device-A");
        EXPECT_EQ(r.header("DeviceName"), QXDeviceHeaders::deviceName());
        EXPECT_EQ(r.header("OS"), "linux");
        EXPECT_EQ(r.header("UserAgent"), "vorlane-linux");
        // The last row passes "deviceid" and "OS" itself. A single field of each shows that the
        // layer replaced the caller's value instead of sending a second one beside it.
        EXPECT_EQ(r.headers.count("DeviceId"), 1u);
        EXPECT_EQ(r.headers.count("OS"), 1u);
        for (const auto& [field, value] : c.callerHeaders) {
            // The two device fields are left out because the layer overrides them. They are
            // compared in lower case since a caller may spell them either way.
            std::string lower = asciiLowercase(field);
            if (lower == "deviceid" || lower == "os") continue;
            EXPECT_EQ(r.header(field), value.stringOr()) << field;
        }
        if (c.session == "none") {
            // has() is needed here, because header() answers an empty text for a missing field as
            // well.
            EXPECT_FALSE(r.has("SessionId"));
        } else {
            // sessionId() is asked again, not taken from stored, because signed-out rows sign in
            // anew and may have changed the session.
            EXPECT_EQ(r.header("SessionId"), c.session == "stored" ? sessionId() : c.session);
        }
        if (!c.isSing) {
            // A caller's Signature may arrive on an unsigned request; the loop above has already
            // compared its value.
            if (!c.callerHeaders.contains("Signature")) EXPECT_FALSE(r.has("Signature"));
            EXPECT_FALSE(r.has("Timestamp"));
            EXPECT_FALSE(r.has("Nonce"));
            continue;
        }
        EXPECT_EQ(r.header("Timestamp"), "1765555555");
        EXPECT_TRUE(isNonce(r.header("Nonce"))) << r.header("Nonce");
        EXPECT_EQ(r.header("Signature"), expectedSignature(r));
        // Rows without parameters have no JSON text to compare the body with.
        if (c.parameters.count() > 0) {
            EXPECT_EQ(r.body, *c.parameters.toJSON());
        }
    }
}

TEST_F(HttpsRequestHeaders, OneSignatureMatchesTheMd5sumTool) {
    ASSERT_TRUE(signIn());
    auto r = send("POST", "/note/share",
                  Value(Dictionary{{"note_id", Value("a&b=c")}, {"note_title", Value("标题")}}),
                  Dictionary(), true);
    // expectedSignature() relies on QXString's own MD5. Here the same input goes through the
    // md5sum tool, so a fault in that MD5 cannot hide by being on both sides of the comparison.
    std::string input = capture.baseURL() + r.target + r.header("SessionId") +
                        r.header("Timestamp") + r.header("Nonce") + r.body;
    std::string file = home.file("signature-input");
    // The temporary stream is closed at the end of this statement, so the whole input is in the
    // file before md5sum starts.
    std::ofstream(file, std::ios::binary) << input;
    std::string command = "md5sum '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // md5sum prints the 32 hex digits first and the file's name after them. Reading just 32 into
    // 33 zeroed characters leaves the closing zero in place.
    char digest[33] = {};
    ASSERT_EQ(fread(digest, 1, 32, pipe), 32u);
    pclose(pipe);
    EXPECT_EQ(r.header("Signature"), std::string(digest));
}

TEST_F(HttpsRequestHeaders, ASessionSavedBetweenRequestsIsTheOneSignedNext) {
    ASSERT_TRUE(signIn());
    auto account = QXAccountTools::account();
    ASSERT_TRUE(account);
    auto first = send("GET", "/user/info", Value(), Dictionary(), true);
    EXPECT_EQ(first.header("SessionId"), account->session_id);
    // Two renewals in a row show that the layer takes the session from the saved account for each
    // request and does not hold on to the one it used before.
    for (const char* session : {"renewed-session-1", "renewed-session-2"}) {
        account->session_id = session;
        ASSERT_TRUE(QXAccountTools::saveAccount(*account));
        auto r = send("GET", "/user/info", Value(), Dictionary(), true);
        EXPECT_EQ(r.header("SessionId"), session);
        EXPECT_EQ(r.header("Signature"), expectedSignature(r));
    }
    QXAccountTools::removeAccount();
    EXPECT_EQ(send("GET", "/user/info", Value(), Dictionary(), true).header("SessionId"), "");
}

TEST_F(HttpsRequestHeaders, TheSignedTextEndsWithTheBodyByteForByte) {
    // Texts JSON escapes, numbers of every kind and Chinese text: what is signed is what is
    // sent.
    Value parameters(Dictionary{{"content", Value("line\nbreak \"q\" \\ / 便签")},
                                {"count", Value(12)},
                                {"ratio", Value(0.1)},
                                {"top", Value("on")}});
    auto r = send("POST", "/note/share/modify", parameters, Dictionary(), true);
    // Comparing with toJSON() also fixes the order of the members, which must be the same in the
    // body and in the signed text.
    EXPECT_EQ(r.body, *parameters.toJSON());
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // This test never signs in, so the session passed to signStr() is empty. The stamp and the
    // nonce are taken from the request that arrived, since the nonce is random.
    EXPECT_EQ(r.header("Signature"), QXString::MD5ForLower32Bate(QXHttpsRequest::signStr(
                                         parameters, capture.baseURL() + "/note/share/modify", "",
                                         r.header("Timestamp"), r.header("Nonce"))));
}

TEST_F(HttpsRequestHeaders, AnEmptyDictionarySendsAndSignsNoBody) {
    // The team id travels in the URL's query, so it is signed as part of the URL even though there
    // is no body.
    auto r = send("POST", "/reset_team_code?team_id=t1", Value(Dictionary()), Dictionary(), true);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.header("Signature"), expectedSignature(r));
    // An empty dictionary is signed like no parameters at all: URL "u", stamp "1" and nonce "n"
    // give "u1n", with no "{}" at the end. A session "s" goes between the URL and the stamp, which
    // gives "us1n".
    EXPECT_EQ(QXHttpsRequest::signStr(Value(Dictionary()), "u", "", "1", "n"), "u1n");
    EXPECT_EQ(QXHttpsRequest::signStr(Value(), "u", "s", "1", "n"), "us1n");
}

TEST_F(HttpsRequestHeaders, GetParametersBecomeTheSignedQuery) {
    auto r = send("GET", "/note/page_shares?page=1",
                  Value(Dictionary{{"state", Value("a&b=c #d+e%f/便")}, {"limit", Value(20)}}),
                  Dictionary(), true);
    // The URL already has a query, so the parameters are joined to it with "&", in the order they
    // were given. Reserved characters in a value are escaped, so that "a&b=c" stays one value: &
    // becomes %26, = %3D, a space %20, + %2B, % %25 and / %2F. The Chinese character becomes its
    // three UTF-8 bytes, E4 BE BF.
    EXPECT_EQ(r.target, "/note/page_shares?page=1&state=a%26b%3Dc%20%23d%2Be%25f%2F%E4%BE%BF"
                        "&limit=20");
    EXPECT_TRUE(r.body.empty());
    // The signature covers the query in its escaped form, as the server received it.
    EXPECT_EQ(r.header("Signature"), expectedSignature(r));
}

TEST_F(HttpsRequestHeaders, UnsendableInputFailsAndSendsNothing) {
    // A request that must be refused before it is sent, with the error code its failure has to
    // carry.
    struct BadCase {
        const char* name;
        const char* method;
        std::string url;
        Value parameters;
        std::int64_t code;
    };
    // The rows fall into three groups by their code: parameters that cannot become a body or a
    // query, addresses that are no http URL, and writes of records sent directly. The two large
    // bodies repeat the check for bodies written on the layer's queue, where the fault must still
    // reach the failure block. The byte 0xFF never occurs in UTF-8, so one of them at the end
    // spoils the whole text.
    const std::vector<BadCase> cases = {
        {"parameters that are no dictionary", "POST", capture.baseURL() + "/x",
         Value(Array{Value(1)}), QXHttpsRequest::InvalidParameters},
        {"a number JSON cannot hold", "POST", capture.baseURL() + "/x",
         Value(Dictionary{{"v", Value(std::numeric_limits<double>::infinity())}}),
         QXHttpsRequest::InvalidParameters},
        {"a large body with a number JSON cannot hold", "POST", capture.baseURL() + "/x",
         Value(Dictionary{{"content", Value(std::string(QXRequestBodies::kAsideBytes, 'a'))},
                          {"v", Value(std::numeric_limits<double>::quiet_NaN())}}),
         QXHttpsRequest::InvalidParameters},
        {"a large body that is not UTF-8", "POST", capture.baseURL() + "/x",
         Value(Dictionary{
             {"content", Value(std::string(QXRequestBodies::kAsideBytes, 'a') + "\xff")}}),
         QXHttpsRequest::InvalidParameters},
        {"a nested GET parameter", "GET", capture.baseURL() + "/x",
         Value(Dictionary{{"v", Value(Array{})}}), QXHttpsRequest::InvalidParameters},
        {"no http URL", "GET", "ftp://127.0.0.1/x", Value(), QXHttpsRequest::InvalidURL},
        {"no URL at all", "POST", "not a url", Value(), QXHttpsRequest::InvalidURL},
        // A write of a record leaves only in its lane (QXRecordRequest::send).
        {"a note's create outside its lane", "POST", capture.baseURL() + "/common_note",
         Value(Dictionary{{"title", Value("t")}}), QXHttpsRequest::OutsideItsLane},
        {"a lock outside its lane", "PUT",
         capture.baseURL() + "/upgrade/todo_note/privacy?note_id=n1",
         Value(Dictionary{{"privacy", Value("on")}}), QXHttpsRequest::OutsideItsLane},
        {"an item's delete outside its lane", "DELETE",
         capture.baseURL() + "/timeline_chunk?chunk_id=c1", Value(),
         QXHttpsRequest::OutsideItsLane},
        {"a move outside its lane", "POST", capture.baseURL() + "/todo_note/to_folder",
         Value(Dictionary{{"note_id", Value("n1")}}), QXHttpsRequest::OutsideItsLane},
        {"a folder's rename outside its lane", "POST", capture.baseURL() + "/folder/rename",
         Value(Dictionary{{"folder_id", Value("f1")}}), QXHttpsRequest::OutsideItsLane},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Completion<Value> success;
        Completion<Error> failure;
        const std::string method = c.method;
        // The four functions have the same parameters, so one pointer can hold whichever the row
        // asks for.
        auto verb = method == "GET"    ? &QXHttpsRequest::get
                    : method == "POST" ? &QXHttpsRequest::post
                    : method == "PUT"  ? &QXHttpsRequest::put
                                       : &QXHttpsRequest::del;
        verb(c.url, c.parameters, Dictionary(), true, success.block(), failure.block());
        ASSERT_TRUE(runUntil([&] { return failure.done(); }));
        EXPECT_EQ(success.calls, 0);
        EXPECT_EQ(failure.calls, 1);
        EXPECT_EQ(failure.get<0>().domain, QXHttpsRequest::kErrorDomain);
        EXPECT_EQ(failure.get<0>().code, c.code);
        // The count is waited for, so that a row starts with nothing left over from the row
        // before.
        EXPECT_TRUE(runUntil([] { return QXHttpsRequest::requestsInFlight() == 0; }));
    }
    // Checked once after all the rows: a request that slipped through in any of them would be
    // recorded here.
    EXPECT_TRUE(capture.received().empty());
}

// A large body waits on the layer's queue; an account that signs out meanwhile sends nothing:
// the request ends once, as cancelled, and no byte of it reaches the server.
TEST_F(HttpsRequestHeaders, ALargeBodyEndedBeforeItLeavesSendsNothing) {
    ASSERT_TRUE(signIn());
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    // This job holds up the layer's queue until release is set, so the large body behind it cannot
    // be written yet. The limit of one minute keeps a test gone wrong from hanging for good.
    QXRequestBodies::launch(true, [&] {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::minutes(1), [&] { return release; });
    });
    Completion<Value> success;
    Completion<Error> failure;
    // This path is not one of the record writes refused outside their lane, so the request gets as
    // far as the queue.
    QXHttpsRequest::put(
        capture.baseURL() + "/nickname?note_id=n1",
        Value(Dictionary{{"content", Value(std::string(2 * QXRequestBodies::kAsideBytes, 'a'))}}),
        Dictionary(), true, success.block(), failure.block());
    // The request counts as in flight from the call on, before its body is written.
    EXPECT_EQ(QXHttpsRequest::requestsInFlight(), 1u);
    // The account's requests are ended while the queue is still held. Releasing the job first
    // would let the body be written and the request leave, and the test would no longer reach the
    // case it is for.
    QXAccountRequests::endLeavingAccount(
        Error::withDescription("test", 1, "signed out while the body was written"));
    {
        // release changes under the mutex that the job checks it with, so the job cannot miss the
        // wake-up between its check and its wait.
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    ASSERT_TRUE(runUntil([&] { return failure.done(); }));
    // The queue is emptied before the counts are read, so that a late send or a second ending
    // would still be seen.
    QXRequestBodies::flush();
    EXPECT_EQ(success.calls, 0);
    EXPECT_EQ(failure.calls, 1);
    EXPECT_EQ(QXHttpsRequest::requestsInFlight(), 0u);
    EXPECT_TRUE(capture.received().empty());
}

TEST(HttpsRequestNonce, SixtyFourLettersFromAToY) {
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        std::string nonce = QXHttpsRequest::randomString(64);
        ASSERT_TRUE(isNonce(nonce)) << nonce;
        seen.insert(nonce.begin(), nonce.end());
    }
    // With even draws, the chance that a given letter never turns up is (24/25)^12800, about
    // 10^-227, so a failure here points at the alphabet and not at bad luck.
    EXPECT_EQ(seen.size(), 25u); // every letter a..y turns up in 12,800 draws
    // The length is the caller's choice, and zero gives an empty text.
    EXPECT_EQ(QXHttpsRequest::randomString(0), "");
    EXPECT_EQ(QXHttpsRequest::randomString(3).size(), 3u);
}

} // namespace
