#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A local object store that speaks the object-storage client's wire protocol: signed requests
// ("Authorization: CS <id>:<signature>", presigned URLs with Expires), XML replies and error
// documents, CRC-64 headers. Tests start it in-process on 127.0.0.1, port 0, plain or TLS; the
// demo run uses the `qx-objectstore` executable. Metadata lives in SQLite, bodies in files
// named by row id, streamed to disk and put in place by rename.
namespace qx::server {

inline constexpr std::uint64_t kDefaultMaxObjectBytes = 5ull << 30;

// The picture store's bucket and key pair, which the demo store creates.
inline constexpr const char* kPictureBucket = "vorlanejotpads";
inline constexpr const char* kPictureAccessKeyId = "FCMA0dAvLb1VgOx3MjJa8WmC";
inline constexpr const char* kPictureAccessKeySecret = "Wd8Kq3TzRm5Nf2Lp7YcX4vBh9Gj6Ss";

struct ObjectStoreOptions {
    std::filesystem::path dataDir; // created when missing; holds store.db and the bodies
    std::string certFile;          // certificate chain (PEM) and
    std::string keyFile;           // private key (PEM): both set = TLS, else plain HTTP
    std::string bindAddress = "127.0.0.1";
    int port = 0; // 0: any free port
    // The service's own hosts. A request whose host is "<bucket>.<one of these>" addresses that
    // bucket (virtual-host style). Both lie under ".localhost", which libcurl resolves to
    // loopback, so "<bucket>.<host>" needs no resolver set-up.
    std::string serviceHost = "cn-local.cs.localhost";
    std::string internalServiceHost = "cn-local-internal.cs-internal.localhost";
    std::string ownerId = "1000000001";
    std::string ownerDisplayName = "qxnotes";
    std::string location = "cn-local";
};

// One request as it reached the store, recorded whole (the body up to the recorder's limit).
struct StoreRequest {
    std::uint64_t sequence = 0; // 1 for the first request the store received
    std::string method;
    std::string target;                                       // path and query exactly as sent
    std::string path;                                         // raw (still percent-encoded) path
    std::string query;                                        // raw query text, without "?"
    std::vector<std::pair<std::string, std::string>> headers; // names as sent
    std::string body;
    std::uint64_t bodySize = 0; // bytes received, also when `body` was cut at the limit
    std::string host;           // Host header without port
    std::string bucket;         // as the store resolved it (empty: service level)
    std::string key;            // decoded object key (empty: bucket level)
    int status = 0;             // status the store answered (0: connection closed or stalled)

    // First header of that name, compared without regard to case.
    std::optional<std::string> header(const std::string& name) const;
};

// A fault the store plays on the next matching requests.
struct StoreFault {
    enum class Kind {
        Status,          // answer `status` with `body` (XML error document when body empty)
        CutBody,         // announce the full body, send `cutAfter` bytes, close the connection
        CloseConnection, // close the connection without any answer
        Stall,           // hold the request until releaseStalls() or stop()
        WrongCrc,        // answer normally but with a wrong "x-cs-hash-crc64ecma"
        StallBody,       // send `cutAfter` bytes of the body, hold until releaseStalls(), go on
    };
    Kind kind = Kind::Status;
    std::string method; // only requests of this method ("" = every method)
    int count = 1;      // how many requests it hits; -1 = every one until clearFaults()
    int skip = 0;       // how many matching requests pass unharmed before it hits
    int status = 500;
    std::string body;
    std::string contentType = "application/xml";
    std::string errorCode = "InternalError"; // for a Status fault without body
    // Extra headers of a Status answer, e.g. a 200 with a chosen "x-cs-hash-crc64ecma".
    std::vector<std::pair<std::string, std::string>> headers;
    std::uint64_t cutAfter = 0;
};

// A reply held in memory as the store decided it, for a rewriter to change.
struct StoreReply {
    int status = 200;
    std::string contentType; // the "Content-Type" header ("" when none)
    std::string body;
    // Headers to set (an existing one of the name is replaced; an empty value removes it).
    std::vector<std::pair<std::string, std::string>> headers;
};

struct TemporaryCredentials {
    std::string accessKeyId;
    std::string accessKeySecret;
    std::string securityToken;
    std::chrono::system_clock::time_point expiration;
};

struct StoredObjectInfo {
    std::string bucket, key;
    std::uint64_t size = 0;
    std::string eTag;  // with quotes, as the replies carry it
    std::string crc64; // decimal
    std::string contentType;
    std::string objectType; // "Normal", "Appendable", "Multipart" or "Symlink"
    std::string acl;        // "default", "private", "public-read", "public-read-write"
    std::map<std::string, std::string> meta; // stored "x-cs-meta-*" and standard headers
};

class ObjectStoreServer {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit ObjectStoreServer(ObjectStoreOptions options);
    ~ObjectStoreServer(); // stops
    ObjectStoreServer(const ObjectStoreServer&) = delete;
    ObjectStoreServer& operator=(const ObjectStoreServer&) = delete;

    // Opens the data folder and starts listening (on a thread of its own). False with a
    // message when the folder, the database, the certificate or the port fails.
    bool start(std::string* error = nullptr);
    void stop(); // releases stalled requests; safe to call twice

    int port() const;
    bool isTls() const;
    std::string scheme() const; // "http" or "https"

    // Endpoints of the three addressing styles, "scheme://host:port":
    // virtual host (bucket in front of the service host), path style (address literal, the
    // bucket as first path segment) and a domain bound to one bucket (no bucket in the URL).
    std::string virtualHostEndpoint() const;
    std::string internalEndpoint() const;
    std::string pathStyleEndpoint() const;
    // Binds `domain` (default "<bucket>.bound.localhost") to the bucket; returns its endpoint.
    std::string bindDomain(const std::string& bucket, const std::string& domain = {});

    // Buckets and access. ACLs: "private", "public-read", "public-read-write" (objects also
    // "default": as the bucket). False when the bucket name is invalid or taken.
    bool createBucket(const std::string& name, const std::string& acl = "private");
    bool setBucketAcl(const std::string& name, const std::string& acl);
    bool setObjectAcl(const std::string& bucket, const std::string& key, const std::string& acl);
    void addCredentials(const std::string& accessKeyId, const std::string& accessKeySecret);
    // Temporary credentials: requests must carry the token ("x-cs-security-token" or the
    // query parameter "security-token") and are refused after `expiration`.
    void addTemporaryCredentials(const TemporaryCredentials& credentials);
    TemporaryCredentials issueTemporaryCredentials(std::chrono::seconds lifetime);
    void removeCredentials(const std::string& accessKeyId);
    // A loopback authorisation server for temporary credentials, served by the store itself on
    // the host "sts.localhost": GET <url> issues new credentials (valid for the set lifetime,
    // default 3600 s, by the store's clock) and answers the JSON object
    // {"StatusCode": 200, "AccessKeyId", "AccessKeySecret", "SecurityToken", "Expiration"}
    // with Expiration as "yyyy-MM-ddTHH:mm:ssZ". Each fetch is recorded like any request.
    std::string authorizationServerUrl() const;
    void setIssuedTokenLifetime(std::chrono::seconds lifetime);

    // The demo content: the picture bucket and its key pair.
    void createPictureBucket();

    // Direct access to stored objects, for checks and fixtures.
    bool putObject(const std::string& bucket, const std::string& key, const std::string& body,
                   const std::string& contentType = "application/octet-stream");
    std::optional<std::string> objectBody(const std::string& bucket, const std::string& key) const;
    std::optional<StoredObjectInfo> objectInfo(const std::string& bucket,
                                               const std::string& key) const;
    std::vector<std::string> objectKeys(const std::string& bucket) const;
    // Files under the data folder's body areas (bodies, parts, spool), for leak checks.
    std::size_t bodyFileCount() const;

    // Settings. List-parts page size (default 1000; a request's "max-parts" also applies).
    void setListPartsPageSize(int size);
    // The largest body one upload may carry (default 5 GiB, as the service): a larger one is
    // answered 400 EntityTooLarge, before its bytes are read when it announces its length.
    void setMaxObjectSize(std::uint64_t bytes);
    // The store's clock (Date header, skew check, presigned expiry). Default: system clock.
    void setClock(Clock clock);
    void setClockOffset(std::chrono::seconds offset); // added to the clock's time
    std::chrono::system_clock::time_point now() const;

    // Recorder: every request, in arrival order.
    std::vector<StoreRequest> recordedRequests() const;
    void clearRecordedRequests();
    std::size_t requestCount() const;
    void setRecordBodyLimit(std::size_t bytes); // default 1 MiB (bodySize counts all)
    // Called once per request after its answer is decided (also for faults), on the
    // request's thread; lets tests wait on a semaphore instead of polling.
    void setRequestObserver(std::function<void(const StoreRequest&)> observer);

    // Part uploads. Fails the requests for part `partNumber` `times` times (-1: always) with
    // `status`; with afterStoring the part is stored first and the answer is 409
    // PartAlreadyExist carrying "PartEtag" and "PartNumber" (unless !withPartFields).
    void failPart(int partNumber, int times, int status = 500, bool afterStoring = false,
                  bool withPartFields = true);
    // Fails the n-th part request the store receives from now (1 = the next one).
    void failNthPartRequest(int n, int status = 500);
    void clearPartFailures(); // also restarts the count of part requests
    // The most part requests the store was receiving at once since the last reset.
    int maxPartsInFlight() const;
    void resetPartsInFlight();

    // Faults, played in the order injected, on requests that match.
    void injectFault(StoreFault fault);
    void clearFaults();
    void releaseStalls();
    // Called for every request answered from memory (not the streamed object reads) once its
    // operation has run, whose effects stay; on the request's thread. The reply it leaves is
    // sent: a test plays a store, or an upload callback behind it, answering in its own way.
    // None (the default) sends the store's own replies.
    void setReplyRewriter(std::function<void(const StoreRequest&, StoreReply&)> rewriter);
    // Called when a request starts to stall (before it waits).
    void setStallObserver(std::function<void(const StoreRequest&)> observer);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace qx::server
