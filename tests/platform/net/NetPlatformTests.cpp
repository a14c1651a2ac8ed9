/*
 * Checks the network layer and the platform pieces around it: URL parsing, HTTP headers, MIME
 * types, property lists, XML, notifications, refusal of broken images, and URL sessions. The
 * parsing tests call and compare directly. Notifications sent to the main queue and session
 * callbacks arrive later, so those tests run the main loop until a condition holds or five seconds
 * pass. The notification tests share one default center and must remove their observers, whose
 * closures refer to local variables.
 */
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/XmlDocument.h"
#include "platform/image/Image.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/MimeTypes.h"
#include "platform/net/URL.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSession.h"

#include <gtest/gtest.h>

using namespace qx;

TEST(URL, ParsesAndResolvesRelativeReferences) {
    auto base = URL::parse("http://example.com:8080/api/v1/?x=1#f");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->scheme(), "http");
    EXPECT_EQ(base->host(), "example.com");
    EXPECT_EQ(base->port(), 8080);
    EXPECT_EQ(base->path(), "/api/v1/");
    EXPECT_EQ(base->query(), "x=1");
    // A relative reference replaces what follows the last slash of the base path and drops the
    // base's query and fragment. As /api/v1/ ends in a slash, "items" is added after it.
    EXPECT_EQ(URL::parse("items", *base)->absoluteString(), "http://example.com:8080/api/v1/items");
    // A leading slash replaces the whole path but keeps the host and port.
    EXPECT_EQ(URL::parse("/root", *base)->absoluteString(), "http://example.com:8080/root");
    EXPECT_EQ(URL::parse("http://h/a")->appendingTrailingSlash().absoluteString(), "http://h/a/");
    // With no path at all there is nothing to add a slash to, so the URL stays as it was.
    EXPECT_EQ(URL::parse("http://h")->appendingTrailingSlash().absoluteString(), "http://h");
    // Without a base, a text must carry its own scheme to count as a URL.
    EXPECT_FALSE(URL::parse("no scheme"));
    EXPECT_FALSE(URL::parse(""));
    URL file = URL::fileURL("/tmp/a b/photo.JPG");
    EXPECT_TRUE(file.isFileURL());
    // A URL cannot hold a raw space, so the decoded path is what must match the path given.
    EXPECT_EQ(file.decodedPath(), "/tmp/a b/photo.JPG");
    EXPECT_EQ(file.lastPathComponent(), "photo.JPG");
    EXPECT_EQ(file.pathExtension(), "JPG");
}

// Where a credential may follow a redirect: the same scheme, host (any case) and port, the
// scheme's own port counting as written.
TEST(URL, SameOriginMeansSchemeHostAndPort) {
    struct Case {
        const char *a, *b;
        bool same;
    } cases[] = {
        {"https://img.example.com/a.png", "https://IMG.example.com/b.png?x=1", true},
        {"https://img.example.com/a.png", "https://img.example.com:443/b.png", true},
        {"http://img.example.com/a.png", "http://img.example.com:80/b.png", true},
        {"https://img.example.com/a.png", "http://img.example.com/a.png", false},
        {"https://localhost:8443/a.png", "http://localhost:8443/a.png", false},
        {"http://localhost:8080/a.png", "http://localhost:8081/a.png", false},
        {"http://img.example.com/a.png", "http://cdn.example.com/a.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(URL::parse(c.a)->isSameOrigin(*URL::parse(c.b)), c.same);
        // The relation must hold both ways, so each pair is also compared in reverse.
        EXPECT_EQ(URL::parse(c.b)->isSameOrigin(*URL::parse(c.a)), c.same);
    }
}

TEST(HTTPHeaders, NamesIgnoreCaseAndKeepFirstSpelling) {
    HTTPHeaders h;
    h.set("Content-Type", "a");
    // The second set finds the entry despite the different case and replaces its value, but the
    // name keeps its first spelling.
    h.set("content-type", "b");
    EXPECT_EQ(h.value("CONTENT-TYPE"), "b");
    EXPECT_EQ(h.entries().front().first, "Content-Type");
    // Setting no value removes the entry, again whatever the case of the name.
    h.set("content-TYPE", std::nullopt);
    EXPECT_TRUE(h.empty());
    HTTPURLResponse r(URL::parse("http://h/"), 404, [] {
        HTTPHeaders x;
        x.set("Content-Type", "Application/JSON; charset=\"UTF-8\"");
        x.set("Content-Length", "12");
        return x;
    }());
    // The type is lowercased and its parameters are cut off; the charset also loses its quotes.
    EXPECT_EQ(r.MIMEType(), "application/json");
    EXPECT_EQ(r.textEncodingName(), "utf-8");
    // The length comes from the header alone, as this response has no body.
    EXPECT_EQ(r.expectedContentLength(), 12);
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(404), "not found");
}

TEST(HTTPHeaders, ContentLengthIsAWholeNonNegativeNumberOrNone) {
    // Spaces around the number are allowed, but a sign, an exponent or trailing letters make the
    // whole value invalid rather than giving the digits read so far. The last row is larger than a
    // signed 64-bit integer can hold and must give none, not a wrapped or clamped number.
    const struct {
        const char* text;
        std::optional<std::int64_t> length;
    } cases[] = {{"12", 12},
                 {" 7 ", 7},
                 {"0", 0},
                 {"-1", std::nullopt},
                 {"abc", std::nullopt},
                 {"1e3", std::nullopt},
                 {"12abc", std::nullopt},
                 {"99999999999999999999", std::nullopt}};
    for (const auto& c : cases) {
        HTTPHeaders h;
        h.set("content-length", c.text);
        EXPECT_EQ(h.contentLength(), c.length) << c.text;
        // The response reports a missing or invalid length as -1: "abc" gives no length in the
        // headers and -1 here.
        EXPECT_EQ(HTTPURLResponse(URL::parse("http://h/"), 200, h).expectedContentLength(),
                  c.length.value_or(-1))
            << c.text;
    }
    EXPECT_FALSE(HTTPHeaders().contentLength());
}

TEST(MimeTypes, ReadsTheSystemTable) {
    EXPECT_EQ(MimeTypes::typeForExtension("png"), "image/png");
    EXPECT_EQ(MimeTypes::typeForExtension("JPG"), "image/jpeg");
    // An unknown extension gives no type rather than a general default.
    EXPECT_FALSE(MimeTypes::typeForExtension("qxnotes-unknown"));
}

TEST(PropertyList, RoundTripsXMLAndBinary) {
    // Holds text, an integer, a fraction, a boolean, bytes, a date and a list, so that a kind lost
    // or changed by either format breaks the comparison below.
    Value v(Dictionary{{"s", Value("text")},
                       {"n", Value(42)},
                       {"d", Value(2.5)},
                       {"b", Value(true)},
                       {"bytes", Value(Data{0, 1, 2})},
                       {"when", Value(Date(1700000000.0))},
                       {"list", Value(Array{Value(1), Value("two")})}});
    for (auto format : {PropertyList::XML, PropertyList::Binary}) {
        auto bytes = PropertyList::dataWithValue(v, format, nullptr);
        ASSERT_TRUE(bytes);
        PropertyList::Format detected{};
        auto back = PropertyList::valueWithData(*bytes, &detected, nullptr);
        ASSERT_TRUE(back);
        // The reader is not told the format; it has to recognise it from the bytes.
        EXPECT_EQ(detected, format);
        EXPECT_EQ(*back, v);
    }
    Error error;
    // A property list has no null, so writing must fail instead of dropping the key.
    EXPECT_FALSE(PropertyList::dataWithValue(Value(Dictionary{{"x", Value::null()}}),
                                             PropertyList::XML, &error));
    EXPECT_FALSE(PropertyList::valueWithData(dataFromString("not a plist"), nullptr, &error));
    EXPECT_EQ(error.code, PropertyList::kReadCorruptError);
}

TEST(XmlDocument, ParsesAndReportsErrors) {
    auto doc = XmlDocument::parse(dataFromString("<a x=\"1\"><b>t<c>u</c></b><b/></a>"));
    ASSERT_TRUE(doc);
    auto root = doc->rootElement();
    EXPECT_EQ(root->name(), "a");
    EXPECT_EQ(root->children().size(), 2u);
    // child gives the first of the two b elements, and its string value joins the text of nested
    // elements too: "t" and then "u" from c.
    EXPECT_EQ(root->child("b")->stringValue(), "tu");
    Error error;
    EXPECT_FALSE(XmlDocument::parse(dataFromString("<a><b></a>"), &error));
    EXPECT_EQ(error.domain, XmlDocument::kErrorDomain);
    // External entities are never fetched or expanded.
    auto xxe = XmlDocument::parse(
        dataFromString("<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a>&e;</a>"));
    // The parser may refuse this document or accept it; if it accepts, the entity must leave no
    // text behind.
    if (xxe) {
        EXPECT_EQ(xxe->rootElement()->stringValue(), "");
    }
}

TEST(NotificationCenter, DeliversByNameAndObjectUntilRemoved) {
    class Thing : public Object {
        std::string className() const override { return "Thing"; }
    };
    auto a = std::make_shared<Thing>(), b = std::make_shared<Thing>();
    auto& center = NotificationCenter::defaultCenter();
    int sync = 0, queued = 0;
    // With no queue the observer runs inside post itself, and the object given limits it to posts
    // from a.
    auto t1 = center.addObserver("n", a.get(), nullptr, [&](const Notification&) { ++sync; });
    // With no object it hears "n" from any sender, but through the main queue, so nothing is
    // counted until the loop runs.
    auto t2 = center.addObserver("n", nullptr, dispatch::Queue::main(),
                                 [&](const Notification&) { ++queued; });
    center.post("n", a);
    center.post("n", b);
    center.post("other", a);
    // The post from b and the one named "other" are both filtered out, which leaves one call.
    EXPECT_EQ(sync, 1);
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return queued == 2; }, std::chrono::seconds(5)));
    center.removeObserver(t1);
    center.removeObserver(t2);
    center.post("n", a);
    // Runs what is queued, so a delivery wrongly made after removal would show in the count below.
    dispatch::MainLoop::drain();
    EXPECT_EQ(sync, 1);
    EXPECT_EQ(queued, 2);
}

// A post reaches every matching observer in the order they were added, however many match,
// and one that an earlier observer removes during the post is not called.
TEST(NotificationCenter, ManyObserversInOrderAndRemovalDuringPost) {
    auto& center = NotificationCenter::defaultCenter();
    std::vector<int> calls;
    std::vector<NotificationCenter::Token> tokens;
    for (int i = 0; i < 7; ++i)
        tokens.push_back(center.addObserver("many", nullptr, nullptr, [&, i](const Notification&) {
            calls.push_back(i);
            // Runs in the middle of a post, when observer 5 was still registered as it began. It
            // must be skipped, while 6 after it is still called.
            if (i == 1) center.removeObserver(tokens[5]);
        }));
    center.post("many");
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 2, 3, 4, 6}));
    calls.clear();
    // Observer 1 now removes the same token a second time, which must do no harm and leave the
    // others in order.
    center.post("many");
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 2, 3, 4, 6}));
    for (auto token : tokens)
        center.removeObserver(token);
    center.post("many");
    // The six calls are those of the second post; the third adds none.
    EXPECT_EQ(calls.size(), 6u);
}

TEST(Image, RefusesDataThatIsNoImage) {
    EXPECT_FALSE(Image::decode(dataFromString("plain text")));
    // The eight-byte PNG signature is complete, so the data passes as PNG at first sight and the
    // decoder itself has to fail on the cut chunk.
    Data truncatedPNG{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
    EXPECT_FALSE(Image::decode(truncatedPNG));
    // The segment announces a length of 16 bytes, but the data ends right there.
    Data truncatedJPEG{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10};
    EXPECT_FALSE(Image::decode(truncatedJPEG));
}

namespace {
// Keeps the outcome of a task for the waiting test. The error is stored before the atomic flag is
// set, so a test that sees done as true can read the error, even if the callback ran on another
// thread.
class Recorder : public URLSessionDelegate {
public:
    std::atomic<bool> done{false};
    std::optional<Error> error;
    void didCompleteWithError(const std::shared_ptr<URLSession>&,
                              const std::shared_ptr<URLSessionTask>&,
                              const std::optional<Error>& e) override {
        error = e;
        done = true;
    }
};
} // namespace

TEST(URLSession, RefusesSchemesOtherThanHttpAndHttps) {
    auto delegate = std::make_shared<Recorder>();
    auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(),
                                      delegate, nullptr);
    // Creating and resuming the task succeeds; the refusal reaches the delegate as a completion
    // error, like any other failure.
    auto task = session->dataTaskWithRequest(URLRequest(URL::parse("file:///etc/passwd")));
    task->resume();
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return delegate->done.load(); },
                                             std::chrono::seconds(5)));
    ASSERT_TRUE(delegate->error);
    EXPECT_EQ(delegate->error->code, URLErrorUnsupportedURL);
    EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
    session->invalidateAndCancel();
    // An invalidated session makes no more tasks and returns null, even for an allowed scheme.
    EXPECT_FALSE(session->dataTaskWithRequest(URLRequest(URL::parse("http://localhost/"))));
}

TEST(URLSession, CancellingAnUnstartedTaskCompletesIt) {
    auto delegate = std::make_shared<Recorder>();
    auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(),
                                      delegate, nullptr);
    auto task = session->dataTaskWithRequest(URLRequest(URL::parse("http://127.0.0.1:9/")));
    // The task was not resumed, yet cancelling it must still call the delegate, or a caller
    // waiting for completion would hang.
    task->cancel();
    // Asserted, not just expected, because the next line reads an error that exists only after
    // completion.
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return delegate->done.load(); },
                                             std::chrono::seconds(5)));
    EXPECT_EQ(delegate->error->code, URLErrorCancelled);
}
