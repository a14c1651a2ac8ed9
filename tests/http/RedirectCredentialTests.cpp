// Redirects against real loopback servers: which headers reach the redirect's target, and a
// request that refuses to be redirected to another origin.
#include "TestServer.h"
#include "TestSupport.h"
#include "http/NetHTTPResponseSerializer.h"
#include "http/NetURLSessionManager.h"
#include "platform/net/URLError.h"

#include <gtest/gtest.h>

#include <strings.h>

using namespace qx;
using qx::test::ReceivedRequest;
using qx::test::TestServer;

namespace {

// Every header that carries a credential of the session, and one that does not.
const std::vector<std::string> kCredentialFields = {"Authorization", "Cookie", "SessionId",
                                                    "Signature", "x-cs-security-token"};
// The control header: it must survive each followed redirect, which shows that headers are dropped
// selectively and not all together.
constexpr const char* kPlainField = "X-Trace";

// Three servers and one session manager, fresh for each test. A request starts at `origin`, whose
// "/to" sends it on to the URL in its query; the target's list of received requests then shows
// which headers came along.
struct RedirectFixture : ::testing::Test {
    TestServer origin;                 // 127.0.0.1, named "localhost"
    TestServer otherPort;              // 127.0.0.1 as well, another port
    TestServer otherHost{"127.0.0.2"}; // another address
    std::shared_ptr<NetURLSessionManager> manager;

    void SetUp() override {
        dispatch::MainLoop::bindToCurrentThread();
        // "/to?url=..." redirects to the given URL; "/landing" answers on every server.
        origin.server().Get("/to", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(req.get_param_value("url"));
        });
        // The origin answers "/landing" as well, for redirects that stay within it.
        for (TestServer* s : {&origin, &otherPort, &otherHost})
            s->server().Get("/landing", [](const httplib::Request&, httplib::Response& res) {
                res.set_content("landed", "text/plain");
            });
        manager = NetURLSessionManager::create();
        // "/landing" answers with plain text, which this serializer must accept, since a followed
        // redirect is expected to end without an error.
        manager->setResponseSerializer(NetHTTPResponseSerializer::serializer());
    }
    // Runs before the fixture's members are destroyed, so the session is ended while the servers
    // still exist.
    void TearDown() override { manager->invalidateSessionCancelingTasks(true, false); }

    // Builds a request to the origin that will be redirected to `target`. A path such as
    // "/landing" stays within the origin, a full URL may leave it. The target goes into the query
    // unescaped, so it must not contain characters like & or #. The credential values differ by
    // field, as in "secret-Cookie", so a mix-up would show.
    URLRequest redirectTo(const std::string& target) {
        URLRequest request(URL::parse(origin.url("/to?url=" + target)));
        for (const auto& field : kCredentialFields)
            request.setValue("secret-" + field, field);
        request.setValue("trace-1", kPlainField);
        return request;
    }

    struct Result {
        bool done = false;
        // Stays 0 when the task ended without a response.
        int status = 0;
        std::optional<Error> error;
    };
    // Runs the request to its end and returns the outcome. The result is shared with the
    // completion handler, so a handler that comes after a timed-out wait still writes to live
    // memory. EXPECT is used because ASSERT cannot leave a function that returns a value: after a
    // timeout the test is marked failed and `done` is still false.
    Result run(URLRequest request) {
        auto result = std::make_shared<Result>();
        auto task =
            manager->dataTaskWithRequest(std::move(request), nullptr, nullptr,
                                         [result](const std::shared_ptr<HTTPURLResponse>& response,
                                                  const Value&, const std::optional<Error>& error) {
                                             result->status = response ? response->statusCode() : 0;
                                             result->error = error;
                                             result->done = true;
                                         });
        task->resume();
        EXPECT_TRUE(test::waitFor([&] { return result->done; }));
        return *result;
    }

    // Picks out the requests that reached "/landing". The origin also records the "/to" request of
    // the first hop, which must not be counted as an arrival.
    static std::vector<ReceivedRequest> landings(const TestServer& server) {
        std::vector<ReceivedRequest> found;
        for (auto& r : server.received())
            if (r.target == "/landing") found.push_back(r);
        return found;
    }
};

// Headers that arrived on a request, by name (any case).
bool arrived(const ReceivedRequest& request, const std::string& field) {
    for (const auto& [name, value] : request.headers)
        if (strcasecmp(name.c_str(), field.c_str()) == 0) return true;
    return false;
}

// A change of host, of port or merely of host name makes another origin. In the last case both
// names lead to the same server, and the credentials must be dropped all the same.
TEST_F(RedirectFixture, ARedirectToAnotherOriginDropsEveryCredentialHeader) {
    struct Case {
        const char* name;
        TestServer* target;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"another host", &otherHost, otherHost.url("/landing")},
        {"another port", &otherPort, otherPort.url("/landing")},
        // The same server under another host name: only the host differs.
        {"another host name", &origin,
         "http://127.0.0.1:" + std::to_string(origin.port()) + "/landing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The servers keep their requests from one case to the next, so arrivals are counted
        // against this number: exactly one more must come in.
        const std::size_t before = landings(*c.target).size();
        Result result = run(redirectTo(c.url));
        ASSERT_FALSE(result.error) << result.error->description();
        EXPECT_EQ(result.status, 200);
        auto arrivals = landings(*c.target);
        ASSERT_EQ(arrivals.size(), before + 1);
        for (const auto& field : kCredentialFields)
            EXPECT_FALSE(arrived(arrivals.back(), field)) << field;
        EXPECT_EQ(arrivals.back().header(kPlainField), "trace-1");
    }
}

// The counterpart to the test above: here the credentials must arrive with their values unchanged,
// so dropping them on every redirect would fail.
TEST_F(RedirectFixture, ARedirectWithinTheOriginKeepsEveryHeader) {
    Result result = run(redirectTo("/landing"));
    ASSERT_FALSE(result.error) << result.error->description();
    EXPECT_EQ(result.status, 200);
    auto arrivals = landings(origin);
    ASSERT_EQ(arrivals.size(), 1u);
    for (const auto& field : kCredentialFields)
        EXPECT_EQ(arrivals.back().header(field), "secret-" + field) << field;
    EXPECT_EQ(arrivals.back().header(kPlainField), "trace-1");
}

// A caller can add its own field to the ones treated as credentials. The mark is written
// "x-api-key" and the header "X-Api-Key", so the match must ignore case.
TEST_F(RedirectFixture, AHeaderTheCallerMarksAsACredentialStaysWithItsOrigin) {
    auto marked = [&](const std::string& target) {
        URLRequest request = redirectTo(target);
        request.setValue("key-1", "X-Api-Key");
        request.credentialHeaderFields.push_back("x-api-key");
        return request;
    };
    // Across ports the marked header is dropped; within the origin, below, the same request keeps
    // it.
    ASSERT_FALSE(run(marked(otherPort.url("/landing"))).error);
    ASSERT_EQ(landings(otherPort).size(), 1u);
    EXPECT_FALSE(arrived(landings(otherPort).back(), "X-Api-Key"));

    ASSERT_FALSE(run(marked("/landing")).error);
    ASSERT_EQ(landings(origin).size(), 1u);
    EXPECT_EQ(landings(origin).back().header("X-Api-Key"), "key-1");
}

// With refusesCrossOriginRedirects set, a redirect that leaves the origin must end the task with
// an error instead of continuing without credentials.
TEST_F(RedirectFixture, ARequestThatRefusesCrossOriginRedirectsEndsWithAnErrorAndSendsNothing) {
    for (TestServer* target : {&otherHost, &otherPort}) {
        URLRequest request = redirectTo(target->url("/landing"));
        request.refusesCrossOriginRedirects = true;
        Result result = run(std::move(request));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->domain, kURLErrorDomain);
        EXPECT_EQ(result.error->code, URLErrorBadServerResponse);
        // Looks at the full list and not just at "/landing": the target must not have been
        // contacted in any way.
        EXPECT_TRUE(target->received().empty());
    }
    // Within its origin the same request is followed, headers and all.
    URLRequest request = redirectTo("/landing");
    request.refusesCrossOriginRedirects = true;
    Result result = run(std::move(request));
    ASSERT_FALSE(result.error) << result.error->description();
    EXPECT_EQ(result.status, 200);
    ASSERT_EQ(landings(origin).size(), 1u);
    EXPECT_EQ(landings(origin).back().header("SessionId"), "secret-SessionId");
}

// The session's additional headers are added on every hop; the ones that carry a credential
// stay with the origin the task began at, as the request's own do.
TEST_F(RedirectFixture, TheSessionsCredentialHeadersStayWithTheirOrigin) {
    auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
    // Authorization and Cookie are held back without being marked. X-Api-Key depends on the mark
    // that the request carries, and X-Client is the plain header that must get through.
    configuration.HTTPAdditionalHeaders.set("Authorization", "Bearer session-token");
    configuration.HTTPAdditionalHeaders.set("Cookie", "sid=session-cookie");
    configuration.HTTPAdditionalHeaders.set("X-Api-Key", "session-key");
    configuration.HTTPAdditionalHeaders.set("X-Client", "notes");
    // The manager from SetUp() is ended before it is replaced, because TearDown() reaches only the
    // one stored last.
    manager->invalidateSessionCancelingTasks(true, false);
    manager = NetURLSessionManager::create(configuration);
    manager->setResponseSerializer(NetHTTPResponseSerializer::serializer());
    // Sets none of the checked headers itself, so whatever arrives was added by the session. The
    // mark on the request also covers a session header of that name.
    auto plain = [&](const std::string& target) {
        URLRequest request(URL::parse(origin.url("/to?url=" + target)));
        request.credentialHeaderFields.push_back("x-api-key");
        return request;
    };

    for (TestServer* target : {&otherHost, &otherPort}) {
        ASSERT_FALSE(run(plain(target->url("/landing"))).error);
        ASSERT_EQ(landings(*target).size(), 1u);
        const auto landed = landings(*target).back();
        for (const char* field : {"Authorization", "Cookie", "X-Api-Key"})
            EXPECT_FALSE(arrived(landed, field)) << field;
        EXPECT_EQ(landed.header("X-Client"), "notes");
    }
    // The first hop, at the session's own origin, had them.
    ASSERT_FALSE(origin.received().empty());
    // The origin's first request is the "/to" of the first round above, so this shows that the
    // headers were sent before the redirect and dropped after it.
    EXPECT_EQ(origin.received().front().header("Authorization"), "Bearer session-token");

    ASSERT_FALSE(run(plain("/landing")).error);
    // One landing, although the origin has served several requests by now: the earlier ones were
    // "/to" and are filtered out.
    ASSERT_EQ(landings(origin).size(), 1u);
    const auto landed = landings(origin).back();
    EXPECT_EQ(landed.header("Authorization"), "Bearer session-token");
    EXPECT_EQ(landed.header("Cookie"), "sid=session-cookie");
    EXPECT_EQ(landed.header("X-Api-Key"), "session-key");
    EXPECT_EQ(landed.header("X-Client"), "notes");
}

// A Host header the caller set, on the request or among the session's additional headers,
// names the server of the first URL; another origin gets its own.
TEST_F(RedirectFixture, AnExplicitHostStaysWithItsOrigin) {
    // This name goes into the Host header alone. The connection follows the request's URL, so the
    // name is not looked up.
    const std::string named = "bucket.localhost:" + std::to_string(origin.port());
    for (const bool bySession : {false, true}) {
        SCOPED_TRACE(bySession ? "the session's Host" : "the request's Host");
        auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
        if (bySession) configuration.HTTPAdditionalHeaders.set("Host", named);
        // Each round needs a new session, since the additional headers are given when it is
        // created; the previous one is ended first.
        manager->invalidateSessionCancelingTasks(true, false);
        manager = NetURLSessionManager::create(configuration);
        manager->setResponseSerializer(NetHTTPResponseSerializer::serializer());
        auto withHost = [&](const std::string& target) {
            URLRequest request(URL::parse(origin.url("/to?url=" + target)));
            if (!bySession) request.setValue(named, "Host");
            return request;
        };
        // Both servers live through the two rounds, so the counts start at 0 in the first and at 1
        // in the second.
        const std::size_t atOther = landings(otherPort).size(), atOrigin = landings(origin).size();
        ASSERT_FALSE(run(withHost(otherPort.url("/landing"))).error);
        ASSERT_EQ(landings(otherPort).size(), atOther + 1);
        // At the other port the Host must be formed from the redirect's own URL, with that
        // server's port and without "bucket.".
        EXPECT_EQ(landings(otherPort).back().header("Host"),
                  "localhost:" + std::to_string(otherPort.port()));

        ASSERT_FALSE(run(withHost("/landing")).error);
        ASSERT_EQ(landings(origin).size(), atOrigin + 1);
        // Within the origin the caller's Host is kept across the redirect.
        EXPECT_EQ(landings(origin).back().header("Host"), named);
    }
}

} // namespace
