// The downloader's credential against servers that ask for HTTP authentication (Basic and
// Digest): answered with the configured credential, refused without it, not offered twice.
#include "ImagingFixtures.h"
#include "TestServer.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/download/IMImageError.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Encoding.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/net/URLError.h"

#include <gtest/gtest.h>

#include <map>

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;
namespace fx = imaging_fixtures;

namespace {

// What one download ended with. The count is a plain int, unlike the atomic one in Result, so the
// completion that raises it and the wait that reads it must run on the same thread.
struct Ended {
    int calls = 0;
    IMImagePtr image;
    std::optional<Error> error;
};

// MD5 of the text as hex digits. The result is both hashed again and compared as text with the
// client's response, so the case of the digits matters.
std::string md5Hex(const std::string& text) {
    auto digest = crypto::md5(text);
    return crypto::hexEncode(digest.data(), digest.size());
}

// name="value" pairs of a Digest Authorization value (unquoted ones too).
std::map<std::string, std::string> digestFields(std::string text) {
    std::map<std::string, std::string> fields;
    // Drops the scheme word: "Digest nc=1" becomes "nc=1". Without a space, find gives npos, npos
    // + 1 wraps to 0 and the text stays whole.
    text = text.substr(text.find(' ') + 1);
    std::size_t at = 0;
    while (at < text.size()) {
        at = text.find_first_not_of(" ,", at);
        if (at == std::string::npos) break;
        std::size_t equals = text.find('=', at);
        std::string name = text.substr(at, equals - at);
        std::string value;
        at = equals + 1;
        // A quoted value runs to the next quote, so commas inside it are kept; the quotes
        // themselves are left out.
        if (text[at] == '"') {
            std::size_t close = text.find('"', at + 1);
            value = text.substr(at + 1, close - at - 1);
            at = close + 1;
        } else {
            // An unquoted value ends at the comma or at the end of the text. In the latter case
            // the position becomes npos, which is not below the size, so the loop stops.
            std::size_t comma = text.find(',', at);
            value = text.substr(at, comma == std::string::npos ? comma : comma - at);
            at = comma;
        }
        fields[name] = value;
    }
    return fields;
}

// Serves one PNG at two addresses, one behind a Basic and one behind a Digest challenge, both
// accepting only ann with s3cret. The tests tell the outcomes apart by the answer and by how many
// requests the server saw.
struct AuthFixture : ::testing::Test {
    void SetUp() override {
        // Must come before any download: downloadURL runs the main loop on this thread to wait for
        // the answer.
        dispatch::MainLoop::bindToCurrentThread();
        // The handlers run on the server's threads and each keeps its own copy of these bytes, so
        // they share nothing with the fixture.
        std::string body(png.begin(), png.end());
        server.server().Get("/basic.png",
                            [body](const httplib::Request& req, httplib::Response& res) {
                                if (req.get_header_value("Authorization") ==
                                    "Basic " + crypto::base64Encode(std::string("ann:s3cret"))) {
                                    res.set_content(body, "image/png");
                                    return;
                                }
                                // Reached with no credential and with a wrong one alike: both get
                                // the same challenge again, so it is the client that has to stop.
                                res.status = 401;
                                res.set_header("WWW-Authenticate", "Basic realm=\"images\"");
                                res.set_content("who are you?", "text/plain");
                            });
        server.server().Get("/digest.png", [body](const httplib::Request& req,
                                                  httplib::Response& res) {
            std::string authorization = req.get_header_value("Authorization");
            if (authorization.rfind("Digest ", 0) == 0) {
                auto f = digestFields(authorization);
                // The realm and password come from the server's side, not from the request; a
                // client that used another password or realm arrives at a different hash.
                std::string ha1 = md5Hex(f["username"] + ":pictures:s3cret");
                std::string ha2 = md5Hex("GET:" + f["uri"]);
                std::string expected =
                    md5Hex(ha1 + ":n0nce:" + f["nc"] + ":" + f["cnonce"] + ":auth:" + ha2);
                // The uri is compared on its own because the hash above was built from whatever
                // uri the client named. A field that is absent reads as an empty string from the
                // map and so fails its comparison.
                if (f["uri"] == "/digest.png" && f["response"] == expected && f["opaque"] == "op") {
                    res.set_content(body, "image/png");
                    return;
                }
            }
            res.status = 401;
            res.set_header("WWW-Authenticate",
                           "Digest realm=\"pictures\", qop=\"auth\", nonce=\"n0nce\", "
                           "opaque=\"op\", algorithm=MD5");
        });
    }
    std::shared_ptr<Ended> download(const std::string& path,
                                    std::shared_ptr<IMImageDownloaderConfig> config) {
        return downloadURL(server.url(path), std::move(config), 0);
    }
    std::shared_ptr<Ended> downloadURL(const std::string& url,
                                       std::shared_ptr<IMImageDownloaderConfig> config,
                                       IMImageDownloaderOptions options) {
        // Each call has a downloader of its own, held by this local until the wait below is over.
        auto downloader = IMImageDownloader::create(std::move(config));
        auto ended = std::make_shared<Ended>();
        // The completion shares ownership of the record, so an answer that comes after the wait
        // has timed out still has somewhere to write.
        downloader->downloadImageWithURL(URL::parse(url), options, nullptr, nullptr,
                                         [ended](IMImagePtr image, std::optional<Data>,
                                                 std::optional<Error> error, bool finished) {
                                             if (!finished) return;
                                             ++ended->calls;
                                             ended->image = std::move(image);
                                             ended->error = std::move(error);
                                         });
        // EXPECT rather than ASSERT, which cannot be used in a function returning a value. After a
        // timeout the record comes back with neither image nor error, so callers check before they
        // dereference.
        EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return ended->calls > 0; }, 20s));
        return ended;
    }
    int requests(const std::string& path) const { return requestsTo(server, path); }
    // Counts refused requests as well as served ones: a 401 followed by the image makes 2. Static,
    // with the server passed in, so that it also serves for servers other than the fixture's.
    static int requestsTo(const qx::test::TestServer& to, const std::string& path) {
        int n = 0;
        for (const auto& r : to.received())
            n += r.target == path;
        return n;
    }
    Data png = fx::pngFile(10, 7, fx::pattern(10, 7, 5));
    qx::test::TestServer server;
};

std::shared_ptr<IMImageDownloaderConfig> withUser(const char* user, const char* password) {
    auto config = std::make_shared<IMImageDownloaderConfig>();
    config->username = user;
    config->password = password;
    return config;
}

} // namespace

TEST_F(AuthFixture, BasicAndDigestChallengesAreAnsweredWithTheCredential) {
    for (std::string path : {"/basic.png", "/digest.png"}) {
        SCOPED_TRACE(path);
        auto ended = download(path, withUser("ann", "s3cret"));
        ASSERT_TRUE(ended->image) << (ended->error ? ended->error->description() : "");
        EXPECT_EQ(ended->image->width(), 10);
        // The first request goes without a credential; the challenge's answer carries it.
        EXPECT_EQ(requests(path), 2);
    }
    // A credential object rather than a user and password.
    auto config = std::make_shared<IMImageDownloaderConfig>();
    // The user and password of the configuration itself stay unset here, so the image can only
    // come from this object.
    config->urlCredential = std::make_shared<URLCredential>();
    config->urlCredential->user = "ann";
    config->urlCredential->password = "s3cret";
    EXPECT_TRUE(download("/basic.png", config)->image);
}

TEST_F(AuthFixture, WithoutACredentialTheRefusalIsTheAnswer) {
    auto ended = download("/basic.png", nullptr);
    ASSERT_TRUE(ended->error);
    EXPECT_EQ(ended->error->domain, IMImageErrorDomain);
    EXPECT_EQ(ended->error->code, IMImageErrorInvalidDownloadStatusCode);
    // The fallback of 0 makes a missing status code fail the comparison.
    EXPECT_EQ(ended->error->userInfo.get(IMImageErrorDownloadStatusCodeKey).int64Or(0), 401);
    EXPECT_FALSE(ended->image);
    EXPECT_EQ(requests("/basic.png"), 1);
}

// A refused credential is not offered again: the challenge is cancelled after one try.
TEST_F(AuthFixture, AWrongCredentialIsTriedOnce) {
    for (std::string path : {"/basic.png", "/digest.png"}) {
        SCOPED_TRACE(path);
        auto ended = download(path, withUser("ann", "guess"));
        ASSERT_TRUE(ended->error);
        // The error is the URL layer's cancellation, not the imaging domain's status code error
        // that a download without a credential ends with.
        EXPECT_EQ(ended->error->domain, kURLErrorDomain);
        EXPECT_EQ(ended->error->code, URLErrorCancelled) << ended->error->description();
        EXPECT_FALSE(ended->image);
        // One request without a credential and one with the wrong one; a third would mean it was
        // offered again.
        EXPECT_EQ(requests(path), 2);
    }
}

// A credential answered for one origin (scheme, host, port) goes to no other: a redirect to
// another port or to plain http of the same host carries no Authorization, and a challenge
// from there is not answered with it. A redirect within the origin keeps it.
TEST_F(AuthFixture, TheCredentialStaysWithItsOrigin) {
    qx::test::TestServer elsewhere; // plain http, same host, another port
    elsewhere.server().Get("/b.png", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"elsewhere\"");
    });
    // Its certificate is self-signed, hence the option to allow invalid certificates in the
    // downloads below.
    qx::test::TestServer tls(qx::test::TestCertificates::selfSigned("localhost"));
    std::string expected = "Basic " + crypto::base64Encode(std::string("ann:s3cret"));
    for (auto* origin : {&server, &tls}) {
        // The handler refers to the local server elsewhere, so this address may be requested only
        // while the test body runs.
        origin->server().Get("/hop.png",
                             [&, expected](const httplib::Request& req, httplib::Response& res) {
                                 if (req.get_header_value("Authorization") != expected) {
                                     res.status = 401;
                                     res.set_header("WWW-Authenticate", "Basic realm=\"images\"");
                                     return;
                                 }
                                 res.set_redirect(elsewhere.url("/b.png"), 302);
                             });
    }
    for (auto* origin : {&server, &tls}) {
        SCOPED_TRACE(origin->url("/hop.png"));
        // The count carries over from one origin to the next: 0 before the first turn, 1 before
        // the second.
        int before = requestsTo(elsewhere, "/b.png");
        auto ended = downloadURL(origin->url("/hop.png"), withUser("ann", "s3cret"),
                                 IMImageDownloaderAllowInvalidSSLCertificates);
        EXPECT_FALSE(ended->image);
        ASSERT_TRUE(ended->error);
        auto received = elsewhere.received();
        // Exactly one more request: a second would be a retry that answered the 401. ASSERT also
        // guarantees that the list has a last element to look at below.
        ASSERT_EQ(requestsTo(elsewhere, "/b.png"), before + 1) << "its challenge was answered";
        EXPECT_EQ(received.back().header("Authorization"), "");
    }
    // Within the origin the credential goes along: the next page is not challenged again.
    server.server().Get("/same.png", [](const httplib::Request& req, httplib::Response& res) {
        // Any credential will do here, since /basic.png checks its value after the redirect.
        if (req.get_header_value("Authorization").empty()) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"images\"");
            return;
        }
        res.set_redirect("/basic.png", 302);
    });
    auto ended = download("/same.png", withUser("ann", "s3cret"));
    EXPECT_TRUE(ended->image) << (ended->error ? ended->error->description() : "");
    // The image alone would not prove it, as a dropped credential could be supplied again after a
    // fresh challenge; that would take 2 requests here.
    EXPECT_EQ(requests("/basic.png"), 1);
}
