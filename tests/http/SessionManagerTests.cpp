/*
 * Runs the session manager against a local HTTP server and checks both ends: what the server
 * received and what the callbacks, notifications and progress blocks reported. A test usually
 * makes a manager, starts a request with a Callbacks pair, waits for its shared Outcome and then
 * reads the server's last request. The fixture's handlers can be held under one mutex and
 * condition variable, which lets a test cancel, suspend or reorder requests while they are surely
 * unanswered. Because server.last() gives just the latest request, tests that read it finish one
 * request before they start another.
 */
#include "TestServer.h"
#include "TestSupport.h"
#include "http/NetException.h"
#include "http/NetHTTPSessionManager.h"
#include "http/NetImageResponseSerializer.h"
#include "http/NetJSONRequestSerializer.h"
#include "http/NetJSONResponseSerializer.h"
#include "http/NetPropertyListResponseSerializer.h"
#include "http/NetXMLDocumentResponseSerializer.h"
#include "support/TempHome.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/ErrorObject.h"
#include "platform/foundation/XmlDocument.h"
#include "platform/image/Image.h"
#include "platform/net/URLError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <set>

using namespace qx;
using namespace qx::test;

namespace {

// What one request reported. These are plain fields without a lock, which suits callbacks
// delivered on the main queue, the manager's default; the test that sets its own completion queue
// uses atomics instead. The task stays null when the request failed before a task was made.
struct Outcome {
    bool done = false;
    bool onMain = false;
    std::shared_ptr<URLSessionTask> task;
    Value object;
    std::optional<Error> error;
};

// Success and failure callbacks that fill an outcome.
struct Callbacks {
    // Shared with the callbacks, which capture the pointer by value. A callback that arrives after
    // a test has ended early therefore still writes to live memory. Copies of a Callbacks object
    // report into the same Outcome.
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
    NetHTTPSessionManager::Success success() {
        auto o = outcome;
        return [o](const std::shared_ptr<URLSessionTask>& task, const Value& v) {
            o->done = true;
            o->onMain = dispatch::Queue::isMainThread();
            o->task = task;
            o->object = v;
        };
    }
    NetHTTPSessionManager::Failure failure() {
        auto o = outcome;
        return [o](const std::shared_ptr<URLSessionTask>& task, const Error& e) {
            o->done = true;
            o->onMain = dispatch::Queue::isMainThread();
            o->task = task;
            o->error = e;
        };
    }
    // Returns once either callback has run, so a true result says nothing about success. Tests
    // must look at the error as well.
    bool wait() {
        return waitFor([o = outcome] { return o->done; });
    }
};

// A server whose handlers can be held until the test releases them (TearDown releases all).
class SessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server.server();
        // Answers with the method the server saw. HEAD needs no entry of its own, because
        // cpp-httplib serves it through the GET handlers and leaves out the body.
        auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(R"({"method":")" + req.method + R"("})", "application/json");
        };
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        s.Patch("/echo", echo);
        s.Delete("/echo", echo);
        s.Options("/echo", echo);
        // The body is valid JSON of an accepted type, so the status is the one reason for the
        // response to be refused.
        s.Get("/status/500", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content(R"({"error":"broken"})", "application/json");
        });
        s.Get("/html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<p>hi</p>", "text/html");
        });
        s.Get("/xml", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<notes><note id=\"1\">a</note></notes>", "text/xml");
        });
        s.Get("/plist", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array><string>x</string></array></plist>)",
                "application/x-plist");
        });
        s.Get("/png", [](const httplib::Request&, httplib::Response& res) {
            Data png = encodePNG(3, 2);
            res.set_content(std::string(png.begin(), png.end()), "image/png");
        });
        s.Get("/jpeg", [](const httplib::Request&, httplib::Response& res) {
            Data jpeg = encodeJPEG(5, 4);
            res.set_content(std::string(jpeg.begin(), jpeg.end()), "image/jpeg");
        });
        // At 2 MiB the body is large enough to arrive in several pieces, which the progress test
        // needs.
        s.Get("/large", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(2 * 1024 * 1024, 'x'), "application/octet-stream");
        });
        s.Get("/delay", [this](const httplib::Request& req, httplib::Response& res) {
            // Waits until the test lets this id go, so the test decides the order of answers.
            int id = std::stoi(req.get_param_value("id"));
            std::unique_lock lock(mutex);
            // The predicate looks at stored state, so a release given before the request arrives
            // is not lost. The 60 second limit keeps a handler from blocking for good if it is not
            // released; it then answers all the same.
            released.wait_for(lock, std::chrono::seconds(60),
                              [&] { return releaseAll || release.count(id) > 0; });
            res.set_content("[" + std::to_string(id) + "]", "application/json");
        });
        // Individual ids do not release this handler; it waits for the letGo that takes no
        // argument.
        s.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::seconds(60), [&] { return releaseAll; });
            res.set_content("{}", "application/json");
        });
        s.Get("/redirect-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/passwd");
        });
        // The location is relative, so the client has to resolve it against the URL it asked for.
        s.Get("/redirect-echo", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/echo?from=r");
        });
        s.Post("/upload", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{}", "application/json");
        });
    }
    // Runs even when an assertion has ended the test early, so a handler that is still held need
    // not wait out its 60 seconds.
    void TearDown() override { letGo(); }

    // Releases the /delay request with this id. The ids stay in the set, and a later request with
    // the same id is answered at once. All waiters are woken because they share one condition
    // variable: waking a single one could pick a handler whose id is not free yet.
    void letGo(int id) {
        std::lock_guard lock(mutex);
        release.insert(id);
        released.notify_all();
    }
    void letGo() {
        std::lock_guard lock(mutex);
        releaseAll = true;
        released.notify_all();
    }

    // Makes a manager that sends and expects JSON. The serializers are new on each call, so a test
    // can change headers or the timeout without touching another manager. The 20 second timeout is
    // shorter than the handlers' 60, so a request that is held by mistake fails with a timeout
    // first.
    std::shared_ptr<NetHTTPSessionManager> jsonManager() {
        auto m = NetHTTPSessionManager::manager();
        auto serializer = NetJSONRequestSerializer::serializer();
        serializer->setTimeoutInterval(20);
        m->setRequestSerializer(serializer);
        m->setResponseSerializer(NetJSONResponseSerializer::serializer());
        return m;
    }

    TestServer server;
    std::mutex mutex;
    std::condition_variable released;
    std::set<int> release;
    bool releaseAll = false;
};

// Headers the transport adds on its own, and those cpp-httplib adds to what it records.
bool isTransportHeader(const std::string& name) {
    static const std::set<std::string> names{"host",        "content-length", "accept",
                                             "remote_addr", "remote_port",    "local_addr",
                                             "local_port"};
    // The set holds lower-case names and compares exactly, so REMOTE_ADDR has to become
    // remote_addr before the lookup. The cast to unsigned char is needed because tolower is
    // undefined for negative values other than EOF.
    std::string lower = name;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return names.count(lower) > 0;
}

} // namespace

TEST_F(SessionManagerTest, EveryVerbSendsExactlyWhatTheSerializerBuilt) {
    // Reserved characters, non-ASCII text, nesting and a null value exercise the query rules.
    // ("?" stays unescaped in a query, which the test server refuses; unit tests cover it.)
    Value params(Dictionary{{"title", Value("a b&c=d/#[]@!$'()*+,;")},
                            {"n", Value(3)},
                            {"note", Value("便签 é")},
                            {"tags", Value(Array{Value("x"), Value("y")})},
                            {"user", Value(Dictionary{{"name", Value("z")}})},
                            {"empty", Value::null()}});
    HTTPHeaders headers;
    headers.set("X-Sign", "abc");
    headers.set("User-Agent", "custom/1.0");  // the caller's header wins over the default one
    headers.set("accept-language", "zz;q=1"); // whatever the spelling
    struct Serializer {
        const char* name;
        std::shared_ptr<NetHTTPRequestSerializer> serializer;
    };
    // The timeout is assigned for JSON alone; the form serializer stays at its defaults, which
    // covers both situations.
    auto json = NetJSONRequestSerializer::serializer();
    json->setTimeoutInterval(20);
    std::vector<Serializer> serializers = {{"json", json},
                                           {"form", NetHTTPRequestSerializer::serializer()}};
    auto manager = NetHTTPSessionManager::manager();
    // Two serializers, two paths and six methods make 24 requests over one manager. The path that
    // already has a query checks that parameters are added to it and do not replace it.
    for (const auto& [name, serializer] : serializers) {
        manager->setRequestSerializer(serializer);
        for (std::string path : {"/echo", "/echo?x=1"})
            for (std::string method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"}) {
                SCOPED_TRACE(std::string(name) + " " + method + " " + path);
                Callbacks cb;
                std::string url = server.url(path);
                if (method == "GET")
                    manager->GET(url, params, headers, nullptr, cb.success(), cb.failure());
                if (method == "HEAD")
                    manager->HEAD(
                        url, params, headers,
                        [o = cb.outcome](auto& t) { o->done = true, o->task = t; }, cb.failure());
                if (method == "POST")
                    manager->POST(url, params, headers, nullptr, cb.success(), cb.failure());
                if (method == "PUT") manager->PUT(url, params, headers, cb.success(), cb.failure());
                if (method == "PATCH")
                    manager->PATCH(url, params, headers, cb.success(), cb.failure());
                if (method == "DELETE")
                    manager->DELETE(url, params, headers, cb.success(), cb.failure());
                ASSERT_TRUE(cb.wait());
                ASSERT_FALSE(cb.outcome->error) << cb.outcome->error->description();

                // The expected request comes from the same serializer, called directly. The
                // caller's headers are set on it afterwards, since they override the serializer's.
                // The test thus checks that the manager and the transport change nothing on the
                // way, while the literal checks further down guard against an error that both
                // sides would share.
                auto expected = serializer->requestWithMethod(method, url, params, nullptr);
                ASSERT_TRUE(expected);
                for (const auto& [k, v] : headers.entries())
                    expected->setValue(v, k);
                ReceivedRequest got = server.last();
                EXPECT_EQ(got.method, method);
                // The server records only path and query, so scheme, host and port are cut off the
                // expected URL.
                std::string prefix = server.url("");
                EXPECT_EQ(got.target, expected->url->absoluteString().substr(prefix.size()));
                std::string expectedBody =
                    expected->httpBody ? stringFromData(*expected->httpBody) : "";
                EXPECT_TRUE(got.body == expectedBody) << got.body << "\n" << expectedBody;
                // Headers are compared in both directions. This loop finds fields that were lost
                // or altered, the next one finds fields that nobody asked for.
                for (const auto& [k, v] : expected->allHTTPHeaderFields.entries())
                    EXPECT_EQ(got.header(k), v) << k;
                for (const auto& [k, v] : got.headers)
                    EXPECT_TRUE(isTransportHeader(k) || expected->valueForHTTPHeaderField(k))
                        << "sent " << k;
                EXPECT_EQ(got.header("User-Agent"), "custom/1.0");
                EXPECT_EQ(got.header("Accept-Language"), "zz;q=1");
                // A count of one shows that the default value was replaced and not sent next to
                // the caller's.
                EXPECT_EQ(got.headers.count("User-Agent"), 1u);
                // These methods carry parameters in the URL with the JSON serializer as well, so
                // they have neither a body nor a content type.
                bool inURI = method == "GET" || method == "HEAD" || method == "DELETE";
                if (inURI) {
                    EXPECT_TRUE(got.body.empty());
                    EXPECT_EQ(got.header("Content-Type"), "");
                    // Searched for and not compared whole, because sorting puts other keys before
                    // title. The slash stays as it is; the other reserved characters in the value
                    // are escaped.
                    EXPECT_NE(got.target.find("title=a%20b%26c%3Dd/%23%5B%5D%40%21%24%27%28%29%2A"
                                              "%2B%2C%3B"),
                              std::string::npos)
                        << got.target;
                } else {
                    // The name is a C string, so one side is made a std::string; otherwise the
                    // comparison would be between pointers.
                    EXPECT_EQ(got.header("Content-Type"),
                              name == std::string("json") ? "application/json"
                                                          : "application/x-www-form-urlencoded");
                    EXPECT_EQ(got.header("Content-Length"), std::to_string(expectedBody.size()));
                }
                if (method == "GET") {
                    EXPECT_EQ(cb.outcome->object["method"].stringOr(), "GET");
                }
            }
    }
}

TEST_F(SessionManagerTest, BaseURLResolvesRelativeStrings) {
    // The base URL gains a final slash. Without it, resolving "items" would replace the last
    // segment and give /items instead of /api/items.
    auto manager = NetHTTPSessionManager::initWithBaseURL(URL::parse(server.url("/api")));
    EXPECT_EQ(manager->baseURL()->absoluteString(), server.url("/api/"));
    server.server().Get("/api/items", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("[]", "application/json");
    });
    Callbacks a, b;
    manager->GET("items", Value(), {}, nullptr, a.success(), a.failure());
    ASSERT_TRUE(a.wait());
    EXPECT_EQ(server.last().target, "/api/items");
    // A leading slash replaces the whole base path, so /api does not appear in the target.
    manager->GET("/echo", Value(), {}, nullptr, b.success(), b.failure());
    ASSERT_TRUE(b.wait());
    EXPECT_EQ(server.last().target, "/echo");
}

TEST_F(SessionManagerTest, UnacceptableStatusKeepsTheBodyInTheError) {
    auto manager = jsonManager();
    Callbacks cb;
    manager->GET(server.url("/status/500"), Value(), {}, nullptr, cb.success(), cb.failure());
    ASSERT_TRUE(cb.wait());
    ASSERT_TRUE(cb.outcome->error);
    // The error belongs to response serialization, not to the transport: the exchange itself
    // succeeded. Callers can still read the server's own message from the user info, and the
    // status from the task's response.
    EXPECT_EQ(cb.outcome->error->domain, NetURLResponseSerializationErrorDomain);
    EXPECT_EQ(cb.outcome->error->code, -1011);
    const Data* body =
        cb.outcome->error->userInfo.get(NetNetworkingOperationFailingURLResponseDataErrorKey)
            .data();
    ASSERT_TRUE(body);
    EXPECT_EQ(stringFromData(*body), R"({"error":"broken"})");
    EXPECT_EQ(cb.outcome->task->response()->statusCode(), 500);
}

TEST_F(SessionManagerTest, WrongContentTypeGivesItsError) {
    auto manager = jsonManager();
    Callbacks cb;
    manager->GET(server.url("/html"), Value(), {}, nullptr, cb.success(), cb.failure());
    ASSERT_TRUE(cb.wait());
    ASSERT_TRUE(cb.outcome->error);
    // The status is 200 here, so the content type alone causes the refusal. Request serializers
    // use the same code for parameters they cannot write, so the code by itself does not tell the
    // two apart.
    EXPECT_EQ(cb.outcome->error->code, -1016);
    EXPECT_EQ(cb.outcome->error->localizedDescription(),
              "Request failed: unacceptable content-type: text/html");
}

TEST_F(SessionManagerTest, XMLPropertyListAndImageBodiesDecode) {
    auto manager = NetHTTPSessionManager::manager();
    Callbacks xml, plist, png, jpeg;
    // The manager has one response serializer at a time. Each swap waits until the earlier
    // requests have finished, so no response can meet the wrong serializer. The two image requests
    // share theirs and may run together.
    manager->setResponseSerializer(NetXMLDocumentResponseSerializer::serializer());
    manager->GET(server.url("/xml"), Value(), {}, nullptr, xml.success(), xml.failure());
    ASSERT_TRUE(xml.wait());
    auto doc = xml.outcome->object.objectAs<XmlDocument>();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->rootElement()->child("note")->attribute("id"), "1");

    manager->setResponseSerializer(NetPropertyListResponseSerializer::serializer());
    manager->GET(server.url("/plist"), Value(), {}, nullptr, plist.success(), plist.failure());
    ASSERT_TRUE(plist.wait());
    EXPECT_EQ(plist.outcome->object[0].stringOr(), "x");

    manager->setResponseSerializer(NetImageResponseSerializer::serializer());
    manager->GET(server.url("/png"), Value(), {}, nullptr, png.success(), png.failure());
    manager->GET(server.url("/jpeg"), Value(), {}, nullptr, jpeg.success(), jpeg.failure());
    ASSERT_TRUE(png.wait() && jpeg.wait());
    auto a = png.outcome->object.objectAs<Image>();
    auto b = jpeg.outcome->object.objectAs<Image>();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->width(), 3);
    EXPECT_EQ(a->height(), 2);
    // A pixel can be compared exactly because PNG is lossless. JPEG is not, so for that image the
    // size is enough.
    EXPECT_EQ(a->pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(b->width(), 5);
    EXPECT_EQ(b->height(), 4);
}

TEST_F(SessionManagerTest, TasksCompleteIndependentlyOnTheMainQueue) {
    auto manager = jsonManager();
    // Each element makes its own Outcome, so the four requests do not report into one another's.
    std::vector<Callbacks> calls(4);
    for (int i = 0; i < 4; ++i)
        manager->GET(server.url("/delay"), Value(Dictionary{{"id", Value(i)}}), {}, nullptr,
                     calls[i].success(), calls[i].failure());
    // Answer in reverse order; each handler must still get its own bytes.
    for (int i = 3; i >= 0; --i) {
        letGo(i);
        ASSERT_TRUE(calls[i].wait());
        EXPECT_TRUE(calls[i].outcome->onMain);
        EXPECT_EQ(calls[i].outcome->object[0].int64Or(-1), i);
        for (int j = 0; j < i; ++j)
            EXPECT_FALSE(calls[j].outcome->done);
    }
}

TEST_F(SessionManagerTest, CompletionQueueIsUsedWhenSet) {
    auto manager = jsonManager();
    manager->completionQueue = dispatch::Queue::serial("test.completion");
    // The callback runs on another thread, hence the atomics. onMain starts as true, so the check
    // passes only if the callback has really written to it. It is stored before done, which makes
    // its value final once done is seen. The wait must come before the function returns, because
    // the callback refers to local variables.
    std::atomic<bool> done{false}, onMain{true};
    manager->GET(
        server.url("/echo"), Value(), {}, nullptr,
        [&](auto&, auto&) {
            onMain = dispatch::Queue::isMainThread();
            done = true;
        },
        nullptr);
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_FALSE(onMain);
}

TEST_F(SessionManagerTest, TimeoutAndCancelReportTheirErrors) {
    auto manager = jsonManager();
    auto serializer = NetJSONRequestSerializer::serializer();
    // Short enough to keep the test quick. /hold gives no answer during the test, so the first
    // request can end only by its timeout.
    serializer->setTimeoutInterval(0.3);
    manager->setRequestSerializer(serializer);
    Callbacks timeout, cancelled;
    manager->GET(server.url("/hold"), Value(), {}, nullptr, timeout.success(), timeout.failure());
    auto task = manager->GET(server.url("/hold"), Value(), {}, nullptr, cancelled.success(),
                             cancelled.failure());
    // Cancelled right after the start, well before its own 0.3 seconds are over, so that
    // cancellation and not the timeout decides the error.
    task->cancel();
    ASSERT_TRUE(cancelled.wait());
    ASSERT_TRUE(cancelled.outcome->error);
    EXPECT_EQ(cancelled.outcome->error->domain, kURLErrorDomain);
    EXPECT_EQ(cancelled.outcome->error->code, URLErrorCancelled);
    ASSERT_TRUE(timeout.wait());
    ASSERT_TRUE(timeout.outcome->error);
    EXPECT_EQ(timeout.outcome->error->code, URLErrorTimedOut);
    // A cancelled task ends up in the same final state as one that succeeded; the error is what
    // sets them apart.
    EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
}

TEST_F(SessionManagerTest, ProgressIsReportedForLargeBodies) {
    auto manager = NetHTTPSessionManager::manager();
    // This serializer does no decoding, so the object is the raw body and its size can be checked
    // against 2 MiB.
    manager->setResponseSerializer(NetHTTPResponseSerializer::serializer());
    std::vector<double> fractions;
    std::mutex m;
    Callbacks download;
    manager->GET(
        server.url("/large"), Value(), {},
        [&](NetProgress& p) {
            // The progress block may run on another thread than the test, so the vector is guarded
            // here and again where it is read.
            std::lock_guard lock(m);
            fractions.push_back(p.fractionCompleted());
        },
        download.success(), download.failure());
    ASSERT_TRUE(download.wait());
    ASSERT_FALSE(download.outcome->error);
    EXPECT_EQ(download.outcome->object.data()->size(), 2u * 1024 * 1024);
    std::lock_guard lock(m);
    // More than two reports show that progress came along the way and not just at the end. The
    // fractions must not fall, and the last must be exactly 1.
    ASSERT_GT(fractions.size(), 2u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    auto json = jsonManager();
    // Atomic because the upload block, too, may run away from the test's thread. uploaded keeps
    // the latest fraction, so after completion it must be 1.
    std::atomic<double> uploaded{0};
    std::atomic<std::int64_t> reports{0};
    Callbacks upload;
    json->POST(
        server.url("/upload"),
        Value(Dictionary{{"blob", Value(std::string(3 * 1024 * 1024, 'y'))}}), {},
        [&](NetProgress& p) {
            uploaded = p.fractionCompleted();
            ++reports;
        },
        upload.success(), upload.failure());
    ASSERT_TRUE(upload.wait());
    EXPECT_FALSE(upload.outcome->error);
    EXPECT_GT(reports.load(), 1);
    EXPECT_DOUBLE_EQ(uploaded.load(), 1.0);
}

TEST_F(SessionManagerTest, OnlyHttpAndHttpsReachTheTransport) {
    auto manager = jsonManager();
    Callbacks ftp;
    // The scheme is refused before a task exists, so GET returns null. The failure callback is
    // still called, with a null task, which means that callers can handle this like other errors.
    EXPECT_FALSE(
        manager->GET("ftp://localhost/x", Value(), {}, nullptr, ftp.success(), ftp.failure()));
    ASSERT_TRUE(ftp.wait());
    EXPECT_EQ(ftp.outcome->error->code, URLErrorUnsupportedURL);
    EXPECT_FALSE(ftp.outcome->task);

    Callbacks viaRedirect;
    // The first URL is fine, and the refusal comes when the transport is sent on to a file URL. A
    // redirect must not lead to a scheme that could not be asked for directly.
    manager->GET(server.url("/redirect-file"), Value(), {}, nullptr, viaRedirect.success(),
                 viaRedirect.failure());
    ASSERT_TRUE(viaRedirect.wait());
    ASSERT_TRUE(viaRedirect.outcome->error);
    EXPECT_EQ(viaRedirect.outcome->error->code, URLErrorUnsupportedURL);

    Callbacks followed;
    // The counterpart: a redirect that stays on HTTP is followed, and its query arrives unchanged.
    manager->GET(server.url("/redirect-echo"), Value(), {}, nullptr, followed.success(),
                 followed.failure());
    ASSERT_TRUE(followed.wait());
    EXPECT_FALSE(followed.outcome->error);
    EXPECT_EQ(server.last().target, "/echo?from=r");
}

TEST_F(SessionManagerTest, HeaderFieldsWithLineBreaksNeverReachTheServer) {
    // A line break inside a value would end the field and turn the rest into a header of its own.
    // CRLF, a single LF and a single CR are each tried, and the whole request fails instead of
    // being sent with a shortened value.
    for (const char* value : {"a\r\nX-Injected: 1", "a\nb", "a\rb"}) {
        // A new manager per value, because a header set on the serializer stays there for later
        // requests.
        auto manager = jsonManager();
        manager->requestSerializer()->setValue(std::string(value), "X-Note");
        Callbacks cb;
        // Comparing the count before and after proves that nothing was sent; the error alone could
        // also come after sending.
        auto before = server.received().size();
        manager->GET(server.url("/echo"), Value(), {}, nullptr, cb.success(), cb.failure());
        ASSERT_TRUE(cb.wait());
        ASSERT_TRUE(cb.outcome->error) << value;
        EXPECT_EQ(cb.outcome->error->code, URLErrorBadURL);
        EXPECT_EQ(server.received().size(), before);
    }
}

TEST_F(SessionManagerTest, UnserializableParametersNeverReachTheServer) {
    auto manager = jsonManager();
    Callbacks cb;
    auto before = server.received().size();
    // A date has no JSON form, so serialization fails and no task is made. POST returns null and
    // the reason goes to the failure callback.
    EXPECT_FALSE(manager->POST(server.url("/echo"), Value(Dictionary{{"d", Value(Date(1))}}), {},
                               nullptr, cb.success(), cb.failure()));
    ASSERT_TRUE(cb.wait());
    EXPECT_EQ(cb.outcome->error->code, -1016);
    EXPECT_EQ(server.received().size(), before);
}

TEST_F(SessionManagerTest, ReleasedManagerReleasesItsSession) {
    std::weak_ptr<NetHTTPSessionManager> weakManager;
    std::weak_ptr<URLSession> weakSession;
    Callbacks cb;
    {
        auto manager = jsonManager();
        weakManager = manager;
        weakSession = manager->session();
        manager->GET(server.url("/echo"), Value(), {}, nullptr, cb.success(), cb.failure());
    }
    // The task in flight keeps the manager until it has completed.
    ASSERT_TRUE(cb.wait());
    EXPECT_FALSE(cb.outcome->error);
    // Polled because the last references may go a little after the callback. The Outcome still
    // holds the finished task at this point, so a completed task must not keep its manager or
    // session alive.
    EXPECT_TRUE(waitFor([&] { return weakManager.expired() && weakSession.expired(); }));

    // One shared manager serves many callers at once.
    auto shared = jsonManager();
    std::vector<Callbacks> calls(8);
    for (auto& c : calls)
        shared->GET(server.url("/echo"), Value(), {}, nullptr, c.success(), c.failure());
    for (auto& c : calls)
        ASSERT_TRUE(c.wait());
}

TEST_F(SessionManagerTest, NotificationsFollowTheTask) {
    auto manager = jsonManager();
    // The pointers serve to tell objects apart and are not followed. The task variable keeps the
    // task alive, so its address cannot be used again by another object during the test.
    std::vector<std::pair<std::string, const Object*>> posts;
    std::optional<Dictionary> completeInfo;
    auto& center = NotificationCenter::defaultCenter();
    // No object is given, so this observer hears the tasks of other managers too. The list is
    // filtered by pointer further down.
    auto t1 = center.addObserver(
        NetNetworkingTaskDidResumeNotification, nullptr, nullptr,
        [&](const Notification& n) { posts.emplace_back(n.name, n.object.get()); });
    // Tasks of earlier tests may still complete meanwhile: only this task's info is kept (the
    // notification is posted on the main queue, after the task pointer below is known).
    const Object* target = nullptr;
    auto t2 = center.addObserver(NetNetworkingTaskDidCompleteNotification, nullptr, nullptr,
                                 [&](const Notification& n) {
                                     posts.emplace_back(n.name, n.object.get());
                                     if (n.object.get() == target) completeInfo = n.userInfo;
                                 });
    Callbacks cb;
    auto task = manager->GET(server.url("/echo"), Value(), {}, nullptr, cb.success(), cb.failure());
    target = task.get();
    ASSERT_TRUE(cb.wait());
    auto completed = [&] {
        for (auto& [name, object] : posts)
            if (object == task.get() && name == NetNetworkingTaskDidCompleteNotification)
                return true;
        return false;
    };
    // The success callback may run before the completion notification is posted, so that has to be
    // awaited separately.
    ASSERT_TRUE(waitFor(completed));
    std::vector<std::string> seen;
    for (auto& [name, object] : posts)
        if (object == task.get()) seen.push_back(name);
    center.removeObserver(t1);
    center.removeObserver(t2);
    // Comparing the whole list also rules out repeated notifications: one resume, then one
    // completion.
    EXPECT_EQ(seen, (std::vector<std::string>{NetNetworkingTaskDidResumeNotification,
                                              NetNetworkingTaskDidCompleteNotification}));
    ASSERT_TRUE(completeInfo);
    EXPECT_TRUE(
        completeInfo->get(NetNetworkingTaskDidCompleteSerializedResponseKey).isDictionary());
    EXPECT_TRUE(completeInfo->get(NetNetworkingTaskDidCompleteResponseDataKey).isData());
    // Once the task is complete the manager has dropped its delegate, so its entries do not pile
    // up over a long life.
    EXPECT_FALSE(manager->delegateForTask(task));
}

TEST_F(SessionManagerTest, PinningPolicyNeedsAnHttpsBaseURL) {
    auto manager = NetHTTPSessionManager::manager();
    auto policy = NetSecurityPolicy::policyWithPinningMode(NetSSLPinningModeCertificate, {});
    try {
        manager->setSecurityPolicy(policy);
        // FAIL returns from the function and throws nothing, so it does not end up in the handler
        // below. It is reached when the pinning policy was accepted although the manager has no
        // base URL.
        FAIL() << "expected Invalid Security Policy";
    } catch (const NetException& e) {
        EXPECT_EQ(e.name, "Invalid Security Policy");
        EXPECT_NE(e.reason.find("NetSSLPinningModeCertificate"), std::string::npos);
    }
    // The default policy does no pinning and is accepted without a base URL. An exception here
    // would fail the test.
    manager->setSecurityPolicy(NetSecurityPolicy::defaultPolicy());
}

TEST_F(SessionManagerTest, DownloadMovesTheFileToItsDestination) {
    // Declared first and so destroyed last: the directory is there while the file is written and
    // read back.
    TempHome home;
    auto manager = NetHTTPSessionManager::manager();
    std::string destination = home.file("large.bin");
    bool moved = false;
    const Object* target = nullptr; // set before the task starts; read on the main queue
    auto token = NotificationCenter::defaultCenter().addObserver(
        NetURLSessionDownloadTaskDidMoveFileSuccessfullyNotification, nullptr,
        dispatch::Queue::main(), [&](const Notification& n) { moved = n.object.get() == target; });
    std::atomic<std::int64_t> lastCompleted{0};
    bool done = false;
    Value object;
    std::optional<Error> error;
    auto request = *manager->requestSerializer()->requestWithMethod("GET", server.url("/large"),
                                                                    Value(), nullptr);
    auto task = manager->downloadTaskWithRequest(
        request, [&](NetProgress& p) { lastCompleted = p.completedUnitCount(); },
        [&](const URL&, const std::shared_ptr<HTTPURLResponse>& response) {
            EXPECT_EQ(response->statusCode(), 200);
            return std::optional<URL>(URL::fileURL(destination));
        },
        [&](auto&, const Value& v, const std::optional<Error>& e) {
            object = v;
            error = e;
            done = true;
        });
    ASSERT_TRUE(task);
    target = task.get();
    // The task is created suspended. That leaves time to set target first, so the observer cannot
    // see the notification with a target that is still null.
    task->resume();
    // Both are awaited because the completion block and the notification are separate deliveries,
    // and the test does not rely on their order.
    ASSERT_TRUE(waitFor([&] { return done && moved; }));
    NotificationCenter::defaultCenter().removeObserver(token);
    // The destination replaces whatever the serializer made of the body.
    EXPECT_EQ(object.stringOr(), URL::fileURL(destination).absoluteString());
    EXPECT_EQ(lastCompleted.load(), 2 * 1024 * 1024);
    std::ifstream in(destination, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, std::string(2 * 1024 * 1024, 'x'));
}

TEST_F(SessionManagerTest, ResumeAndSuspendAreAnnouncedOnlyOnAChangeOfState) {
    auto manager = jsonManager();
    Callbacks cb;
    // Made without being started, unlike the GET calls elsewhere, so that the observers are in
    // place before the first change of state. /hold keeps the task from finishing between the
    // calls below.
    auto task = manager->dataTaskWithHTTPMethod("GET", server.url("/hold"), Value(), {}, nullptr,
                                                nullptr, cb.success(), cb.failure());
    ASSERT_TRUE(task);
    // process collects what the task itself announces and is guarded, since those posts may come
    // from another thread. own collects what the manager posts again.
    std::vector<std::string> process, own;
    auto& center = NotificationCenter::defaultCenter();
    std::vector<NotificationCenter::Token> tokens;
    std::mutex m;
    for (const char* name :
         {NetURLSessionTaskDidResumeNotification, NetURLSessionTaskDidSuspendNotification})
        tokens.push_back(center.addObserver(name, task.get(), nullptr, [&](const Notification& n) {
            std::lock_guard lock(m);
            process.push_back(n.name);
        }));
    for (const char* name :
         {NetNetworkingTaskDidResumeNotification, NetNetworkingTaskDidSuspendNotification})
        tokens.push_back(center.addObserver(name, task.get(), nullptr,
                                            [&](const Notification& n) { own.push_back(n.name); }));
    // Six calls make three changes: resume, suspend, resume. The two suspends before the last
    // resume are undone by that single call, so suspends are not counted.
    task->suspend(); // already suspended: nothing
    task->resume();
    task->resume(); // already running: nothing
    task->suspend();
    task->suspend();
    task->resume();
    // Released only now, so the request cannot complete while the state is still being switched.
    letGo();
    ASSERT_TRUE(cb.wait());
    // The manager's notifications can come later than the calls that caused them, so the third has
    // to be awaited. The exact comparison afterwards finds extra ones that have arrived by then.
    ASSERT_TRUE(waitFor([&] { return own.size() >= 3; }));
    for (auto t : tokens)
        center.removeObserver(t);
    std::vector<std::string> expectedProcess{NetURLSessionTaskDidResumeNotification,
                                             NetURLSessionTaskDidSuspendNotification,
                                             NetURLSessionTaskDidResumeNotification};
    std::vector<std::string> expectedOwn{NetNetworkingTaskDidResumeNotification,
                                         NetNetworkingTaskDidSuspendNotification,
                                         NetNetworkingTaskDidResumeNotification};
    std::lock_guard lock(m);
    EXPECT_EQ(process, expectedProcess);
    EXPECT_EQ(own, expectedOwn);
}

// The session's additional headers go with every request, after the request's own fields,
// unless the request names the field itself; a request's Content-Length is curl's to write.
TEST_F(SessionManagerTest, AdditionalHeadersJoinTheRequestsOwnFields) {
    // The headers go into the configuration before the manager is made from it.
    auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
    configuration.HTTPAdditionalHeaders.set("X-Client", "qx");
    configuration.HTTPAdditionalHeaders.set("X-Both", "session");
    configuration.HTTPAdditionalHeaders.set("Content-Type", "text/x-session");
    auto manager = NetHTTPSessionManager::initWithBaseURL(std::nullopt, configuration);
    manager->setResponseSerializer(NetJSONResponseSerializer::serializer());
    struct Case {
        std::string method;
        HTTPHeaders headers;
        std::string both, type;
    };
    HTTPHeaders own;
    own.set("X-Both", "request");
    own.set("Content-Length", "999");
    // The three rows show who wins. With no field of its own the request takes the session's
    // X-Both; with one it keeps its own. A GET without parameters has no content type, so the
    // session's is sent, while a POST has the form type and keeps that.
    const std::vector<Case> cases = {
        {"GET", {}, "session", "text/x-session"},
        {"GET", own, "request", "text/x-session"},
        {"POST", own, "request", "application/x-www-form-urlencoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.both);
        Callbacks cb;
        if (c.method == "GET")
            manager->GET(server.url("/echo"), Value(), c.headers, nullptr, cb.success(),
                         cb.failure());
        else
            manager->POST(server.url("/echo"), Value(Dictionary{{"a", Value("b")}}), c.headers,
                          nullptr, cb.success(), cb.failure());
        ASSERT_TRUE(cb.wait());
        ReceivedRequest got = server.last();
        EXPECT_EQ(got.header("X-Client"), "qx");
        EXPECT_EQ(got.header("X-Both"), c.both);
        EXPECT_EQ(got.headers.count("X-Both"), 1u);
        EXPECT_EQ(got.header("Content-Type"), c.type);
        // The caller's 999 is not sent. The body "a=b" has three bytes, and that length goes out.
        if (c.method == "POST") EXPECT_EQ(got.header("Content-Length"), "3");
    }
}

// A task whose progress nobody wanted gets progress objects when asked, still bound to it:
// cancelling the download progress cancels the running task.
TEST_F(SessionManagerTest, AProgressAskedForLateStillCancelsItsTask) {
    auto manager = jsonManager();
    Callbacks cb;
    auto task = manager->GET(server.url("/hold"), Value(), {}, nullptr, cb.success(), cb.failure());
    ASSERT_TRUE(task);
    // GET was given no progress block, so the object is made by this call. A second call must
    // return the same one, or a caller could hold a progress that is no longer tied to the task.
    auto progress = manager->downloadProgressForTask(task);
    ASSERT_TRUE(progress);
    EXPECT_EQ(manager->downloadProgressForTask(task), progress) << "made once";
    // /hold has not answered yet, so the size of the body is unknown, which is shown as -1.
    EXPECT_EQ(progress->totalUnitCount(), -1);
    progress->cancel();
    ASSERT_TRUE(cb.wait());
    ASSERT_TRUE(cb.outcome->error);
    EXPECT_EQ(cb.outcome->error->code, URLErrorCancelled);
}

// Every manager hears every task's resume; each re-posts only its own tasks, once.
TEST_F(SessionManagerTest, ResumeIsRepostedOnlyByTheTasksOwnManager) {
    auto owner = jsonManager();
    // They make no requests but must exist when the task resumes, or there would be nobody to post
    // the notification a second time. The list lives as long as this variable and keeps both
    // managers alive.
    auto others = {jsonManager(), jsonManager()};
    auto& center = NotificationCenter::defaultCenter();
    Callbacks cb;
    auto task = owner->dataTaskWithHTTPMethod("GET", server.url("/echo"), Value(), {}, nullptr,
                                              nullptr, cb.success(), cb.failure());
    ASSERT_TRUE(task);
    int reposts = 0;
    // Bound to this one task, so the resume of the later request is not counted.
    auto token = center.addObserver(NetNetworkingTaskDidResumeNotification, task.get(), nullptr,
                                    [&](const Notification&) { ++reposts; });
    task->resume();
    ASSERT_TRUE(cb.wait());
    ASSERT_TRUE(waitFor([&] { return reposts >= 1; }));
    // A later main-loop pass would show a second re-post.
    Callbacks again;
    // A full further request gives a late duplicate time to arrive. Checking right after the first
    // post could miss it.
    owner->GET(server.url("/echo"), Value(), {}, nullptr, again.success(), again.failure());
    ASSERT_TRUE(again.wait());
    center.removeObserver(token);
    EXPECT_EQ(reposts, 1);
    for (const auto& other : others)
        EXPECT_FALSE(other->delegateForTask(task));
}

TEST_F(SessionManagerTest, BackToBackRequestsSendOnlyTheirOwnMethodHeadersAndBody) {
    // One connection, so the transport takes the same handle again for each request: what a
    // request leaves behind (headers, method, body) must not reach the next.
    auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
    configuration.HTTPMaximumConnectionsPerHost = 1;
    auto manager = NetHTTPSessionManager::initWithBaseURL(std::nullopt, configuration);
    manager->setResponseSerializer(NetJSONResponseSerializer::serializer());
    struct Step {
        std::string method;
        std::string header; // X-Step value; empty: none sent
    };
    // The order matters. A plain GET follows one with a header, a GET follows HEAD, whose missing
    // body must not carry over, and a GET follows POST, whose method, body and content type must
    // be gone.
    std::vector<Step> steps = {{"GET", "1"}, {"GET", ""},   {"GET", "3"}, {"HEAD", "4"},
                               {"GET", ""},  {"POST", "6"}, {"GET", "7"}, {"GET", "8"}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        SCOPED_TRACE(std::to_string(i) + " " + step.method);
        HTTPHeaders headers;
        if (!step.header.empty()) headers.set("X-Step", step.header);
        Callbacks cb;
        std::string url = server.url("/echo");
        // The index makes each request recognisable: step 5, the POST, must send the body "i=5",
        // and the other steps carry theirs in the URL.
        Value params(Dictionary{{"i", Value(static_cast<std::int64_t>(i))}});
        if (step.method == "GET")
            manager->GET(url, params, headers, nullptr, cb.success(), cb.failure());
        if (step.method == "HEAD")
            manager->HEAD(
                url, params, headers, [o = cb.outcome](auto& t) { o->done = true, o->task = t; },
                cb.failure());
        if (step.method == "POST")
            manager->POST(url, params, headers, nullptr, cb.success(), cb.failure());
        ASSERT_TRUE(cb.wait());
        ASSERT_FALSE(cb.outcome->error) << cb.outcome->error->description();
        ReceivedRequest got = server.last();
        EXPECT_EQ(got.method, step.method);
        EXPECT_EQ(got.header("X-Step"), step.header);
        // A missing field also reads as an empty string, so the count is what shows that none was
        // sent.
        EXPECT_EQ(got.headers.count("X-Step"), step.header.empty() ? 0u : 1u);
        if (step.method == "POST") {
            EXPECT_EQ(got.body, "i=" + std::to_string(i));
        } else {
            EXPECT_NE(got.target.find("i=" + std::to_string(i)), std::string::npos) << got.target;
            EXPECT_TRUE(got.body.empty());
            EXPECT_EQ(got.header("Content-Type"), "");
        }
        if (step.method != "HEAD") {
            // Also proves that the body of a GET is read again after the HEAD step.
            EXPECT_EQ(cb.outcome->object["method"].stringOr(), step.method);
        }
    }
}
