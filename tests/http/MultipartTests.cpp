/*
 * Checks how a multipart form is built, read as a stream, uploaded and spooled to a file. The
 * builder tests compare the stream's text and the request's headers with the expected wire format,
 * down to one byte per read. The upload tests send a form through a session to a raw socket server
 * and compare the bytes that arrived. Two further tests use a part stream that stays open without
 * bytes until the test feeds it, so the upload or the spooling has to wait. In those, the order
 * matters: wait until the stream was asked once, then feed it, then wait for completion.
 */
#include "TestServer.h"
#include "TestSupport.h"
#include "http/NetHTTPSessionManager.h"
#include "http/NetJSONResponseSerializer.h"
#include "http/NetStreamingMultipartFormData.h"
#include "support/TempHome.h"

#include "platform/net/URLError.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qx;
using namespace qx::test;

namespace {

// A one-request HTTP server over a plain socket that keeps the raw request bytes (cpp-httplib
// would parse a multipart body into parts and keep no raw body).
class RawCaptureServer {
public:
    // The socket is listening before the thread starts and before the constructor returns, so a
    // client may connect at once: the connection waits in the backlog until accept() takes it.
    RawCaptureServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        // The address was bound with port 0, which lets the system pick a free port. getsockname()
        // reads that port back, and url() needs it.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(fd_, 1);
        thread_ = std::thread([this] { serveOne(); });
    }
    ~RawCaptureServer() { stop(); }
    // Ends the server and waits for its thread: `head` and `body` are final after it. (A client
    // that gave up closed its connection, so the thread is not left waiting for bytes.)
    void stop() {
        // The destructor calls stop() again after a test has done so. The thread is no longer
        // joinable then, so the descriptor is not closed twice.
        if (!thread_.joinable()) return;
        // Closing a listening socket does not wake a thread blocked in accept() on it, but
        // shutdown() does. Without it the join below would hang when no client ever connected.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Written by the server thread without a lock. The join in stop() orders those writes before
    // the test's reads, so read them after stop(). Both stay empty if the blank line after the
    // headers never arrived.
    std::string head, body;

private:
    void serveOne() {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string data;
        char buffer[65536];
        // The length stays 0 for a request without a Content-Length, which then counts as complete
        // at its blank line.
        std::size_t headEnd = std::string::npos, length = 0;
        for (;;) {
            ssize_t n = recv(c, buffer, sizeof buffer, 0);
            // Zero means the client closed the connection, a negative value an error. Either way
            // the bytes collected so far are kept, so a cut upload shows up as a short body.
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
            // The search covers the data collected so far, not just the new bytes, because the
            // four end bytes may be split between two reads. Once they are found, the test on
            // headEnd skips this block.
            if (headEnd == std::string::npos &&
                (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
                // The name with its colon and space is 16 characters long, so the number starts at
                // `at + 16`; stoul stops at the carriage return. A match behind headEnd would be
                // body text and is ignored.
                auto at = data.find("Content-Length: ");
                if (at != std::string::npos && at < headEnd)
                    length = std::stoul(data.substr(at + 16));
            }
            // The 4 is the blank line's "\r\n\r\n". With the headers ending at 200 and a length of
            // 50, the request is complete at 254 bytes. Waiting for the client to close instead
            // could block both sides, since the client waits for the reply.
            if (headEnd != std::string::npos && data.size() >= headEnd + 4 + length) break;
        }
        if (headEnd != std::string::npos) {
            head = data.substr(0, headEnd);
            body = data.substr(headEnd + 4);
        }
        std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\n{}";
        // With MSG_NOSIGNAL, a client that has already gone makes send() return an error instead
        // of raising SIGPIPE, which would end the whole test process.
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(c);
    }
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Opens, drains and closes the stream, asking for at most `chunk` bytes per read. A result of 0 or
// less ends the loop, so a stream that is merely waiting for bytes would look finished: use it on
// streams whose bytes are ready. It consumes the stream, so a caller that needs the bytes twice
// reads a copy first.
std::string readAll(InputStream& stream, std::size_t chunk) {
    stream.open();
    std::string out;
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
        auto n = stream.read(buffer.data(), buffer.size());
        if (n <= 0) break;
        EXPECT_LE(static_cast<std::size_t>(n), chunk);
        out.append(reinterpret_cast<char*>(buffer.data()), static_cast<std::size_t>(n));
    }
    stream.close();
    return out;
}

// A part body fed by the test: reads answer 0 bytes, the stream still open, until feed().
class GatedStream : public InputStream {
public:
    // Answers 0 in two situations that the status tells apart: still Open means no bytes yet,
    // AtEnd means finished. Any other status gives -1.
    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override {
        std::lock_guard lock(mutex_);
        // Counted before the status check, so reads that deliver nothing count as well. The tests
        // use this to see that the stream was asked, and how often.
        ++reads;
        if (status_ != StreamStatus::Open) return status_ == StreamStatus::AtEnd ? 0 : -1;
        std::size_t n = std::min(maxLength, pending_.size());
        std::copy_n(pending_.begin(), n, buffer);
        pending_.erase(0, n);
        // The end is reached in the same read that takes the last bytes. After feed("hello",
        // true), a read of 3 bytes gives "hel" and leaves the stream Open; the next gives "lo" and
        // sets AtEnd.
        if (pending_.empty() && finished_) status_ = StreamStatus::AtEnd;
        return static_cast<std::int64_t>(n);
    }
    // Adds bytes behind those not yet read. `last` marks the end of the data, but the stream
    // reports AtEnd only after a read has emptied what is pending.
    void feed(const std::string& bytes, bool last) {
        {
            std::lock_guard lock(mutex_);
            pending_ += bytes;
            finished_ = last;
        }
        // Signalled after the lock is released: a listener that reads from inside the signal would
        // otherwise block on mutex_, which is not recursive.
        signalBytesAvailable();
    }
    // Atomic because the tests poll it while the reading may happen on another thread.
    std::atomic<int> reads{0};

private:
    std::mutex mutex_;
    std::string pending_;
    bool finished_ = false;
};

// A request to build forms on. The tests that use it read the finished stream directly, so nothing
// connects to this URL.
URLRequest postRequest() {
    URLRequest r(URL::parse("http://localhost/upload"));
    r.httpMethod = "POST";
    return r;
}

} // namespace

// Pins the format for a single field: delimiter line, headers, blank line, value, closing
// delimiter. Content-Length must be the size of that whole text, not just of the value.
TEST(Multipart, OneFieldProducesTheExactWireFormat) {
    NetStreamingMultipartFormData form(postRequest(), 4);
    // "Boundary+" is 9 characters, which leaves 16 for the part that follows it.
    EXPECT_EQ(form.boundary.size(), 25u);
    EXPECT_EQ(form.boundary.rfind("Boundary+", 0), 0u);
    form.appendPartWithFormData(dataFromString("xyz"), "a");
    URLRequest r = form.requestByFinalizingMultipartFormData();
    std::string b = form.boundary;
    std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxyz\r\n--" + b + "--\r\n";
    EXPECT_EQ(r.valueForHTTPHeaderField("Content-Type"), "multipart/form-data; boundary=" + b);
    EXPECT_EQ(r.valueForHTTPHeaderField("Content-Length"), std::to_string(expected.size()));
    ASSERT_TRUE(r.httpBodyStream);
    // The copy is taken before the original is read and drained on its own, so the second read
    // still starts at the beginning. Reading one byte at a time makes the stream stop and resume
    // at each point inside delimiters, headers and value.
    EXPECT_EQ(readAll(*r.httpBodyStream->copy(), 1), expected) << "one byte per read";
    EXPECT_EQ(readAll(*r.httpBodyStream, 65536), expected);
}

// Finalizing a form without parts must not add a body or headers; a closing delimiter alone would
// be a malformed form.
TEST(Multipart, EmptyBuilderLeavesTheRequestAlone) {
    NetStreamingMultipartFormData form(postRequest(), 4);
    URLRequest r = form.requestByFinalizingMultipartFormData();
    EXPECT_FALSE(r.httpBodyStream);
    EXPECT_FALSE(r.valueForHTTPHeaderField("Content-Type"));
    EXPECT_FALSE(r.valueForHTTPHeaderField("Content-Length"));
}

// A null parameter value must yield no part at all, with or without a block that adds its own. The
// second request therefore holds exactly the one field the block appended.
TEST(Multipart, NoParametersMakeNoPart) {
    auto serializer = NetHTTPRequestSerializer::serializer();
    auto bare = serializer->multipartFormRequestWithMethod("POST", "http://localhost/u", Value(),
                                                           nullptr, nullptr);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->httpBodyStream) << "nothing to send: the request stays as it was";

    std::string boundary;
    auto request = serializer->multipartFormRequestWithMethod(
        "POST", "http://localhost/u", Value(),
        [&](NetMultipartFormData& form) {
            form.appendPartWithFormData(dataFromString("xyz"), "a");
            // The delimiter is created inside the serializer, so the block saves it for the
            // expected text. The cast is unchecked and relies on the serializer handing out this
            // concrete type.
            boundary = static_cast<NetStreamingMultipartFormData&>(form).boundary;
        },
        nullptr);
    ASSERT_TRUE(request && request->httpBodyStream);
    std::string body = readAll(*request->httpBodyStream, 4096);
    EXPECT_EQ(body, "--" + boundary +
                        "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nxyz\r\n--" +
                        boundary + "--\r\n");
    EXPECT_EQ(body.find("(null)"), std::string::npos);
}

// The read buffer of 65536 bytes is larger than the packet size of 16384, so it is the packet size
// that limits a read. The 100000 file bytes alone hold six full packets: 6 * 16384 = 98304.
TEST(Multipart, PacketSizeBoundsEachRead) {
    NetStreamingMultipartFormData form(postRequest(), 4);
    form.appendPartWithFileData(Data(100000, 'z'), "f", "f.bin", std::nullopt);
    form.appendPartWithFormData(dataFromString("tail"), "t");
    form.throttleBandwidthWithPacketSize(16384, 0);
    URLRequest r = form.requestByFinalizingMultipartFormData();
    auto& stream = *r.httpBodyStream;
    stream.open();
    std::vector<std::uint8_t> buffer(65536);
    std::string body;
    std::size_t fullPackets = 0;
    for (;;) {
        auto n = stream.read(buffer.data(), buffer.size());
        if (n <= 0) break;
        EXPECT_LE(n, 16384);
        if (n == 16384) ++fullPackets;
        body.append(reinterpret_cast<char*>(buffer.data()), static_cast<std::size_t>(n));
    }
    stream.close();
    EXPECT_GE(fullPackets, 6u) << "reads fill the packet, across part boundaries too";
    auto* multipart = static_cast<NetMultipartBodyStream*>(r.httpBodyStream.get());
    EXPECT_EQ(body.size(), multipart->contentLength());
    EXPECT_EQ(r.valueForHTTPHeaderField("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(body.find("Content-Type"), std::string::npos) << "no MIME type, no Content-Type line";
    // The end of the body is "\r\n--", the boundary and "--\r\n": 4 + 4 = 8 characters around the
    // boundary.
    EXPECT_EQ(body.substr(body.size() - 8 - form.boundary.size()),
              "\r\n--" + form.boundary + "--\r\n");
}

// A URL that is not a file URL and a file that does not exist are both refused with a false result
// and a reason in the error. For accepted files the part's name and type come from the URL: a
// known extension gives its MIME type, an unknown one falls back to application/octet-stream.
TEST(Multipart, FilePartsCheckTheirURL) {
    TempHome home;
    NetStreamingMultipartFormData form(postRequest(), 4);
    Error error;
    EXPECT_FALSE(form.appendPartWithFileURL(*URL::parse("http://h/x.txt"), "f", &error));
    EXPECT_EQ(error.code, -1000);
    EXPECT_EQ(error.userInfo.get(kLocalizedFailureReasonKey).stringOr(),
              "Expected URL to be a file URL");
    EXPECT_FALSE(form.appendPartWithFileURL(URL::fileURL(home.file("missing.txt")), "f", &error));
    EXPECT_EQ(error.userInfo.get(kLocalizedFailureReasonKey).stringOr(), "File URL not reachable.");

    // The temporary ofstream is destroyed at the end of the statement, so the file is written and
    // closed before the form looks at it. The content does not matter here, as the type follows
    // the extension.
    std::ofstream(home.file("notes.unknownext")) << "1";
    std::ofstream(home.file("photo.png")) << "2";
    EXPECT_TRUE(
        form.appendPartWithFileURL(URL::fileURL(home.file("notes.unknownext")), "a", &error));
    EXPECT_TRUE(form.appendPartWithFileURL(URL::fileURL(home.file("photo.png")), "b", &error));
    // The finalized request is a temporary that lives until the end of this statement, long enough
    // for readAll() to drain the stream it holds.
    std::string body = readAll(*form.requestByFinalizingMultipartFormData().httpBodyStream, 4096);
    EXPECT_NE(
        body.find("filename=\"notes.unknownext\"\r\nContent-Type: application/octet-stream\r\n"),
        std::string::npos);
    EXPECT_NE(body.find("filename=\"photo.png\"\r\nContent-Type: image/png\r\n"),
              std::string::npos);
}

// Sends one form made of a parameter, a file and an input stream, then compares the received body
// byte for byte. The parameter's part comes first, followed by the block's parts in the order they
// were appended.
TEST(Multipart, UploadArrivesByteExactFromDataFileAndStream) {
    TempHome home;
    RawCaptureServer server;
    std::string fileBytes(70000, '\0');
    // Since 7 is odd, i * 7 runs through all 256 byte values before it repeats, so zero bytes and
    // line ends occur in the file too. For example, i = 37 gives 259, stored as 3. Lost or shifted
    // bytes then show in the comparison.
    for (std::size_t i = 0; i < fileBytes.size(); ++i)
        fileBytes[i] = static_cast<char>(i * 7);
    std::ofstream(home.file("scan.jpg"), std::ios::binary) << fileBytes;
    Data streamBytes(5000, 's');

    auto manager = NetHTTPSessionManager::manager();
    std::string boundary;
    bool done = false;
    std::optional<Error> failure;
    auto task = manager->POSTConstructingBodyWithBlock(
        server.url("/upload"), Value(Dictionary{{"title", Value("note 1")}}), {},
        [&](NetMultipartFormData& form) {
            Error e;
            EXPECT_TRUE(
                form.appendPartWithFileURL(URL::fileURL(home.file("scan.jpg")), "file", &e));
            form.appendPartWithInputStream(InputStream::withData(streamBytes), "stream", "s.bin",
                                           5000, std::string("application/octet-stream"));
            boundary = static_cast<NetStreamingMultipartFormData&>(form).boundary;
        },
        nullptr, [&](auto&, auto&) { done = true; },
        [&](auto&, const Error& e) {
            failure = e;
            done = true;
        });
    ASSERT_TRUE(task);
    ASSERT_TRUE(waitFor([&] { return done; }));
    // The streamed text is evaluated only when the check fails, so the empty optional is not
    // dereferenced on success.
    ASSERT_FALSE(failure) << failure->description();

    std::string b = boundary;
    std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nnote 1\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"scan.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n" +
        fileBytes + "\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"stream\"; filename=\"s.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        std::string(5000, 's') + "\r\n--" + b + "--\r\n";
    server.stop();
    // The captured head stops before the blank line, so its last field has no line end. Adding one
    // lets the searches below match a whole field between two line ends, wherever it stands.
    std::string head = server.head + "\r\n";
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("\r\nContent-Type: multipart/form-data; boundary=" + b + "\r\n"),
              std::string::npos);
    // Compared as a bool so that a failure prints the two sizes instead of some 75000 bytes of
    // binary data.
    EXPECT_TRUE(server.body == expected)
        << "body differs; sizes " << server.body.size() << " vs " << expected.size();
}

// Spooling must write the same bytes a direct read gives, and the request it returns must no
// longer carry the stream, as the body is in the file now.
TEST(Multipart, SpoolingWritesTheStreamToAFile) {
    TempHome home;
    auto serializer = NetHTTPRequestSerializer::serializer();
    auto request = serializer->multipartFormRequestWithMethod(
        "POST", "http://localhost/u", Value(Dictionary{{"k", Value("v")}}), nullptr, nullptr);
    ASSERT_TRUE(request);
    // Read from a copy, because draining the original here would leave nothing for the spooling
    // below.
    std::string expected = readAll(*request->httpBodyStream->copy(), 4096);
    bool done = false;
    std::optional<Error> error;
    URLRequest spooled = serializer->requestWithMultipartFormRequest(
        *request, URL::fileURL(home.file("body")), [&](std::optional<Error> e) {
            error = e;
            done = true;
        });
    EXPECT_FALSE(spooled.httpBodyStream);
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(error);
    // Opened only after the completion handler ran; before that the file may be missing or
    // incomplete.
    std::ifstream in(home.file("body"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
}

TEST(Multipart, AStreamThatDisagreesWithItsLengthFailsTheUpload) {
    // A part must deliver exactly the length it declared, or the body would not match its
    // Content-Length: the upload fails instead of sending a cut or overlong body.
    for (std::size_t actual : {3000u, 7000u}) {
        SCOPED_TRACE(actual);
        RawCaptureServer server;
        auto manager = NetHTTPSessionManager::manager();
        bool done = false;
        std::optional<Error> failure;
        manager->POSTConstructingBodyWithBlock(
            server.url("/upload"), Value(), {},
            [&](NetMultipartFormData& form) {
                // The part declares 5000 bytes but its stream holds 3000 in one round and 7000 in
                // the other, so both a short and an overlong stream are covered.
                form.appendPartWithInputStream(InputStream::withData(Data(actual, 's')), "s",
                                               "s.bin", 5000, std::nullopt);
            },
            nullptr, [&](auto&, auto&) { done = true; },
            [&](auto&, const Error& e) {
                failure = e;
                done = true;
            });
        ASSERT_TRUE(waitFor([&] { return done; }, std::chrono::seconds(30)));
        // `done` is also set on success, so an upload that wrongly succeeds ends the wait and is
        // caught here.
        EXPECT_TRUE(failure);
        server.stop();
        // With the 7000-byte stream, a run of 5001 equal bytes would show that more than the
        // declared length was sent.
        EXPECT_EQ(server.body.find(std::string(5001, 's')), std::string::npos);
    }
}

// The upload stalls on a part without bytes while a GET goes through the same manager. The GET
// needs a server of its own, since the capturing one accepts a single connection.
TEST(Multipart, APartStreamWithNoBytesYetLetsTheSessionServeOtherRequests) {
    RawCaptureServer upload;
    TestServer other;
    other.server().Get("/ping", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    auto gate = std::make_shared<GatedStream>();
    auto manager = NetHTTPSessionManager::manager();
    std::atomic<bool> uploaded{false}, pinged{false};
    std::optional<Error> failure;
    manager->POSTConstructingBodyWithBlock(
        upload.url("/upload"), Value(), {},
        [&](NetMultipartFormData& form) {
            form.appendPartWithInputStream(gate, "late", "late.txt", 5, std::string("text/plain"));
        },
        nullptr, [&](auto&, auto&) { uploaded = true; },
        [&](auto&, const Error& e) {
            failure = e;
            uploaded = true;
        });
    // The GET must start only after the upload has reached the empty part; otherwise it could
    // finish before there was anything to wait for.
    ASSERT_TRUE(waitFor([&] { return gate->reads.load() > 0; }));

    // The upload waits for its part; the session's thread is free for another request.
    manager->GET(
        other.url("/ping"), Value(), {}, nullptr, [&](auto&, auto&) { pinged = true; },
        [&](auto&, auto&) { pinged = true; });
    // Kept in a variable and checked after feed(), so that the upload gets its bytes whatever the
    // outcome. `pinged` is set on failure as well: this shows that the GET ended, not how.
    bool otherServed = waitFor([&] { return pinged.load(); });
    // Taken before feed(), because delivering the bytes causes further reads that do not belong to
    // the waiting time.
    int readsWhileWaiting = gate->reads.load();
    gate->feed("hello", true);
    EXPECT_TRUE(otherServed);
    EXPECT_LT(readsWhileWaiting, 100) << "the stream is waited for, not asked again and again";

    ASSERT_TRUE(waitFor([&] { return uploaded.load(); }));
    EXPECT_FALSE(failure) << failure->description();
    upload.stop();
    EXPECT_NE(upload.body.find("\r\n\r\nhello\r\n--"), std::string::npos) << upload.body;
}

// The same wait when the body goes to a file: a read of 0 bytes from an open part must not be
// taken as its end.
TEST(Multipart, SpoolingWaitsForAPartStreamWithNoBytesYet) {
    TempHome home;
    auto gate = std::make_shared<GatedStream>();
    auto serializer = NetHTTPRequestSerializer::serializer();
    auto request = serializer->multipartFormRequestWithMethod(
        "POST", "http://localhost/u", Value(),
        [&](NetMultipartFormData& form) {
            form.appendPartWithInputStream(gate, "late", "late.txt", 5, std::nullopt);
        },
        nullptr);
    ASSERT_TRUE(request);
    std::atomic<bool> done{false};
    serializer->requestWithMultipartFormRequest(*request, URL::fileURL(home.file("body")),
                                                [&](std::optional<Error>) { done = true; });
    ASSERT_TRUE(waitFor([&] { return gate->reads.load() > 0; }));
    // The two pieces add up to the declared length, 3 + 2 = 5. After the first one the stream is
    // still open, so running dry there must lead to another wait and not to a cut part.
    gate->feed("hel", false);
    gate->feed("lo", true);
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    std::ifstream in(home.file("body"), std::ios::binary);
    std::string body(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(body.find("\r\n\r\nhello\r\n--"), std::string::npos) << body;
}
