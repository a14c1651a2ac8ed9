/*
 * Runs the store's life cycle and gives tests direct access to its state, while requests over HTTP
 * are handed to Impl::handle. start() prepares the folders, opens the database, sweeps leftovers
 * and binds the port before a listener thread begins to serve; stop() undoes the listening part.
 * Metadata goes to the database and bodies to files named by row id, so a write has to keep the
 * two in step. Settings, credentials and faults sit in Impl under one mutex, and the request side
 * gets copies of them through now(), takeFault() and credential(). That mutex is not recursive:
 * code that holds it must not call these. Methods that use the database or build an endpoint need
 * a successful start() first.
 */
#include "ObjectStoreServer.h"

#include "BodySpool.h"
#include "DataFiles.h"
#include "ObjectStoreImpl.h"
#include "StoreCrypto.h"
#include "StoreExchange.h"
#include "StoreText.h"
#include "TextCoding.h"

#include <set>
#include <system_error>

namespace qx::server {

// A header sent with an empty value gives an empty string; nullopt means it was not sent.
std::optional<std::string> StoreRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (text::iequals(n, name)) return v;
    return std::nullopt;
}

std::chrono::system_clock::time_point ObjectStoreServer::Impl::now() const {
    std::lock_guard lock(mutex);
    // A clock set by a test runs with the mutex held, so it must not call back into a store method
    // that locks.
    auto base = clock ? clock() : std::chrono::system_clock::now();
    return base + clockOffset;
}

// Picks the first queued fault that fits the method and is done skipping. With skip 1 and count 2,
// the first matching request passes, the next two are hit, and the fault then leaves the queue.
std::optional<StoreFault> ObjectStoreServer::Impl::takeFault(const std::string& method) {
    std::lock_guard lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (!it->method.empty() && it->method != method) continue;
        // A request let through here still goes on to the later faults, so it can use up the skip
        // of several or be hit by one behind.
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // The copy comes first because erase() destroys the queued fault. A negative count is not
        // decremented, so that fault stays until clearFaults().
        StoreFault fault = *it;
        if (it->count > 0 && --it->count == 0) faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

// Returns a copy, which stays usable when the key is removed meanwhile. Expired entries are
// returned too; the caller has to compare the expiration.
std::optional<ObjectStoreServer::Impl::Credential>
ObjectStoreServer::Impl::credential(const std::string& accessKeyId) const {
    std::lock_guard lock(mutex);
    auto it = credentials.find(accessKeyId);
    if (it == credentials.end()) return std::nullopt;
    return it->second;
}

// Only the row id forms the name (id 42 is bodies/42), so characters of an object key never reach
// the file system. removeOrphanBodies() compares names with the same decimal text; change both
// together.
std::filesystem::path ObjectStoreServer::Impl::bodyPath(std::int64_t id) const {
    return bodiesDir / text::decimal(id);
}

std::filesystem::path ObjectStoreServer::Impl::partPath(std::int64_t id) const {
    return partsDir / text::decimal(id);
}

// The port is 0 until start() has bound it, so URLs built earlier lead nowhere.
std::string ObjectStoreServer::Impl::endpoint(const std::string& host) const {
    return std::string(tls ? "https" : "http") + "://" + host + ":" + text::decimal(port);
}

namespace {
// Body files without a row: a store killed between placing a body and committing its row.
void removeOrphanBodies(ObjectStoreServer::Impl& d) {
    // Removes each entry whose name is not the decimal id of a live row, including files the store
    // did not put there.
    auto sweep = [](const std::filesystem::path& dir, const std::vector<std::int64_t>& ids) {
        std::set<std::string> live;
        for (auto id : ids)
            live.insert(text::decimal(id));
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (!live.count(entry.path().filename().string()))
                std::filesystem::remove(entry.path(), ec);
    };
    // Has to run after the database is open and before requests are served: an upload places its
    // body before its row is committed, and the sweep would take that body for an orphan.
    sweep(d.bodiesDir, d.db.allObjectIds());
    sweep(d.partsDir, d.db.allPartIds());
}
} // namespace

ObjectStoreServer::ObjectStoreServer(ObjectStoreOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    // Settled here rather than in start(), so isTls() and scheme() are right before the store
    // runs. The certificate itself is loaded in start().
    impl_->tls = !impl_->options.certFile.empty() && !impl_->options.keyFile.empty();
}

ObjectStoreServer::~ObjectStoreServer() {
    // A std::thread destroyed while joinable ends the process, and the listener thread uses the
    // server that Impl owns.
    stop();
}

bool ObjectStoreServer::start(std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    Impl& d = *impl_;
    // A second start() leaves the running store as it is and reports success.
    if (d.started) return true;
    if (d.options.dataDir.empty()) return fail("no data folder given");
    std::error_code ec;
    d.bodiesDir = d.options.dataDir / "bodies";
    d.partsDir = d.options.dataDir / "parts";
    d.spoolDir = d.options.dataDir / "spool";
    // The data folder and its areas are the store's alone (bodies and spool files are 0600).
    for (const auto& dir : {d.bodiesDir, d.partsDir, d.spoolDir})
        if (!makePrivateDirectories(dir)) return fail("cannot create " + dir.string());
    // Spool files of a store that was killed mid-upload never became objects.
    for (const auto& entry : std::filesystem::directory_iterator(d.spoolDir, ec))
        std::filesystem::remove(entry.path(), ec);
    if (!d.db.open(d.options.dataDir / "store.db", error)) return false;
    removeOrphanBodies(d);
    {
        std::lock_guard lock(d.mutex);
        // Clears what an earlier stop() set, so a restarted store can hold stalled requests again.
        d.stopping = false;
    }

    if (d.tls) {
        auto ssl = std::make_unique<httplib::SSLServer>(d.options.certFile.c_str(),
                                                        d.options.keyFile.c_str());
        if (!ssl->is_valid()) return fail("cannot load the certificate or key");
        d.http = std::move(ssl);
    } else {
        d.http = std::make_unique<httplib::Server>();
    }
    httplib::Server& http = *d.http;
    d.listener.attach(http);
    // A reply's head and body go out as separate writes: without this the body waits for
    // the client's delayed acknowledgement.
    http.set_tcp_nodelay(true);
    // Every open connection holds a worker while it idles (up to the keep-alive time-out).
    http.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // The library closes a connection after this many requests; the high value leaves that to the
    // idle time-out instead.
    http.set_keep_alive_max_count(100000);
    http.set_keep_alive_timeout(5);
    http.set_read_timeout(60, 0);
    http.set_write_timeout(60, 0);
    // 8 GiB, above the default object limit of 5 GiB, so a body between the two gets the store's
    // own answer and not the library's. A larger setMaxObjectSize() does not lift this bound.
    http.set_payload_max_length(std::size_t(8) << 30);
    auto plain = [&d](const httplib::Request& req, httplib::Response& res) {
        d.handle(req, res, nullptr);
    };
    // Taking a content reader makes the library leave the body unread, so it can be streamed
    // instead of gathered in memory.
    auto withBody = [&d](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) { d.handle(req, res, &reader); };
    // The patterns match any path, as bucket and key are worked out in handle(). The library sends
    // HEAD requests to the Get handlers too.
    http.Get(".*", plain);
    http.Delete(".*", plain);
    http.Put(".*", withBody);
    http.Post(".*", withBody);
    http.Options(".*", plain);

    std::string bindError;
    // With port 0 the system picks one; the number actually bound is kept for port() and the
    // endpoints.
    d.port = bindListener(http, d.options.bindAddress, d.options.port, bindError);
    if (d.port <= 0) return fail(bindError);
    // The socket listens from bind on, so requests made before the thread runs just queue.
    d.thread = std::thread([&http] { http.listen_after_bind(); });
    d.started = true;
    return true;
}

// The order matters: stalled requests are let go first, since the listener thread ends only after
// its workers have finished, and the join would otherwise wait for them.
void ObjectStoreServer::stop() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        d.stopping = true;
        ++d.stallGeneration;
    }
    d.stallReleased.notify_all();
    d.listener.shutdown();
    if (d.started) closeAllConnections(d.port);
    if (d.thread.joinable()) d.thread.join();
    d.started = false;
}

// Keeps the last bound port after stop().
int ObjectStoreServer::port() const {
    return impl_->port;
}
bool ObjectStoreServer::isTls() const {
    return impl_->tls;
}
std::string ObjectStoreServer::scheme() const {
    return impl_->tls ? "https" : "http";
}

std::string ObjectStoreServer::virtualHostEndpoint() const {
    return impl_->endpoint(impl_->options.serviceHost);
}
std::string ObjectStoreServer::internalEndpoint() const {
    return impl_->endpoint(impl_->options.internalServiceHost);
}
std::string ObjectStoreServer::pathStyleEndpoint() const {
    return impl_->endpoint(impl_->options.bindAddress);
}

std::string ObjectStoreServer::bindDomain(const std::string& bucket, const std::string& domain) {
    std::string host = domain.empty() ? bucket + ".bound.localhost" : domain;
    std::lock_guard lock(impl_->mutex);
    // Host names ignore case, hence the lower-case key. Binding a domain again moves it to the new
    // bucket; whether the bucket exists is not checked.
    impl_->boundDomains[text::lower(host)] = bucket;
    return impl_->endpoint(host);
}

bool ObjectStoreServer::createBucket(const std::string& name, const std::string& acl) {
    // The false selects the bucket rules, under which "default" is no valid ACL.
    if (!isValidBucketName(name) || !isValidAcl(acl, false)) return false;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch());
    return impl_->db.insertBucket(BucketRow{name, acl, "Standard", ms.count()});
}

bool ObjectStoreServer::setBucketAcl(const std::string& name, const std::string& acl) {
    return isValidAcl(acl, false) && impl_->db.setBucketAcl(name, acl);
}

bool ObjectStoreServer::setObjectAcl(const std::string& bucket, const std::string& key,
                                     const std::string& acl) {
    auto row = impl_->db.object(bucket, key);
    if (!row || !isValidAcl(acl, true)) return false;
    row->acl = acl;
    return impl_->db.updateObject(*row);
}

void ObjectStoreServer::addCredentials(const std::string& accessKeyId,
                                       const std::string& accessKeySecret) {
    std::lock_guard lock(impl_->mutex);
    // An empty token and no expiration mark a permanent pair. Adding a known id replaces its
    // entry, even a temporary one.
    impl_->credentials[accessKeyId] = Impl::Credential{accessKeySecret, {}, std::nullopt};
}

void ObjectStoreServer::addTemporaryCredentials(const TemporaryCredentials& c) {
    std::lock_guard lock(impl_->mutex);
    impl_->credentials[c.accessKeyId] =
        Impl::Credential{c.accessKeySecret, c.securityToken, c.expiration};
}

TemporaryCredentials ObjectStoreServer::issueTemporaryCredentials(std::chrono::seconds lifetime) {
    TemporaryCredentials c;
    c.accessKeyId = "STS." + crypto::randomHex(8);
    c.accessKeySecret = crypto::randomHex(15);
    c.securityToken = crypto::randomHex(24);
    // Cut to whole seconds because the Expiration text has no fraction: 12:00:00.7 plus 3600 s is
    // stored as 13:00:00, just what the client reads.
    c.expiration = std::chrono::time_point_cast<std::chrono::seconds>(now() + lifetime);
    addTemporaryCredentials(c);
    return c;
}

void ObjectStoreServer::removeCredentials(const std::string& accessKeyId) {
    std::lock_guard lock(impl_->mutex);
    impl_->credentials.erase(accessKeyId);
}

std::string ObjectStoreServer::authorizationServerUrl() const {
    return impl_->endpoint(kAuthorizationHost) + "/token";
}

void ObjectStoreServer::setIssuedTokenLifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(impl_->mutex);
    impl_->issuedTokenLifetime = lifetime;
}

void ObjectStoreServer::createPictureBucket() {
    // The bucket outlives a restart in the database but credentials live in memory, so the key
    // pair is added on each call.
    if (!impl_->db.bucket(kPictureBucket)) createBucket(kPictureBucket);
    addCredentials(kPictureAccessKeyId, kPictureAccessKeySecret);
}

// Writes past the HTTP side: nothing is recorded, no fault is played and the upload size limit is
// not applied.
bool ObjectStoreServer::putObject(const std::string& bucket, const std::string& key,
                                  const std::string& body, const std::string& contentType) {
    Impl& d = *impl_;
    if (!d.db.bucket(bucket)) return false;
    BodySpool spool(d.spoolDir);
    if (!spool.write(body.data(), body.size()) || !spool.finish()) return false;
    ObjectRow row;
    row.bucket = bucket;
    row.key = key;
    row.size = spool.size();
    row.eTag = "\"" + upperHex(spool.md5()) + "\"";
    row.crc64 = text::decimal(spool.crc64());
    row.contentType = contentType;
    row.modifiedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    std::optional<std::int64_t> replaced;
    // The new id is known only inside the call, so the callback moves the spooled body to its
    // final name there. The replaced body is deleted only afterwards; if that fails, the next
    // start() sweeps it.
    auto id = d.db.replaceObject(
        row, [&](std::int64_t newId) { return spool.placeAt(d.bodyPath(newId)); }, &replaced);
    if (replaced) {
        std::error_code ec;
        std::filesystem::remove(d.bodyPath(*replaced), ec);
    }
    return id.has_value();
}

std::optional<std::string> ObjectStoreServer::objectBody(const std::string& bucket,
                                                         const std::string& key) const {
    auto row = impl_->db.object(bucket, key);
    if (!row) return std::nullopt;
    std::FILE* f = std::fopen(impl_->bodyPath(row->id).c_str(), "rb");
    if (!f) return std::nullopt;
    std::string out(row->size, '\0');
    std::size_t n = std::fread(out.data(), 1, out.size(), f);
    std::fclose(f);
    // A file shorter than the row's size counts as a failure, never as a shorter body.
    if (n != out.size()) return std::nullopt;
    return out;
}

std::optional<StoredObjectInfo> ObjectStoreServer::objectInfo(const std::string& bucket,
                                                              const std::string& key) const {
    auto row = impl_->db.object(bucket, key);
    if (!row) return std::nullopt;
    return StoredObjectInfo{row->bucket,      row->key,        row->size, row->eTag, row->crc64,
                            row->contentType, row->objectType, row->acl,  row->meta};
}

std::vector<std::string> ObjectStoreServer::objectKeys(const std::string& bucket) const {
    std::vector<std::string> keys;
    impl_->db.forEachObject(bucket, "", [&](const ObjectRow& r) {
        keys.push_back(r.key);
        return true;
    });
    return keys;
}

// A folder that cannot be opened adds nothing, so the count is 0 before the first start().
std::size_t ObjectStoreServer::bodyFileCount() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& dir : {impl_->bodiesDir, impl_->partsDir, impl_->spoolDir})
        for (auto it = std::filesystem::directory_iterator(dir, ec);
             !ec && it != std::filesystem::directory_iterator(); ++it)
            ++n;
    return n;
}

void ObjectStoreServer::setMaxObjectSize(std::uint64_t bytes) {
    impl_->maxObjectBytes = bytes;
}

void ObjectStoreServer::setListPartsPageSize(int size) {
    std::lock_guard lock(impl_->mutex);
    // Zero and negative sizes become 1, so a page can always hold an entry.
    impl_->listPartsPageSize = size > 0 ? size : 1;
}

// An empty function brings back the system clock; the offset still applies.
void ObjectStoreServer::setClock(Clock clock) {
    std::lock_guard lock(impl_->mutex);
    impl_->clock = std::move(clock);
}

void ObjectStoreServer::setClockOffset(std::chrono::seconds offset) {
    std::lock_guard lock(impl_->mutex);
    // Replaces the former offset instead of adding to it. With -900 s, a clock at 12:00:00 gives
    // 11:45:00.
    impl_->clockOffset = offset;
}

std::chrono::system_clock::time_point ObjectStoreServer::now() const {
    return impl_->now();
}

std::vector<StoreRequest> ObjectStoreServer::recordedRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

void ObjectStoreServer::clearRecordedRequests() {
    std::lock_guard lock(impl_->mutex);
    // The sequence counter is left alone, so numbering goes on while requestCount() starts again
    // from 0.
    impl_->recorded.clear();
}

std::size_t ObjectStoreServer::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded.size();
}

void ObjectStoreServer::setRecordBodyLimit(std::size_t bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->recordBodyLimit = bytes;
}

void ObjectStoreServer::setRequestObserver(std::function<void(const StoreRequest&)> observer) {
    std::lock_guard lock(impl_->mutex);
    impl_->requestObserver = std::move(observer);
}

void ObjectStoreServer::injectFault(StoreFault fault) {
    std::lock_guard lock(impl_->mutex);
    // A count of 0 is dropped here because takeFault() would never decrement it and would play it
    // without end.
    if (fault.count != 0) impl_->faults.push_back(std::move(fault));
}

void ObjectStoreServer::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    // Requests already stalled keep waiting, as they work on their own copy of the fault;
    // releaseStalls() frees them.
    impl_->faults.clear();
}

void ObjectStoreServer::releaseStalls() {
    {
        std::lock_guard lock(impl_->mutex);
        // Raised under the mutex before the wake-up, so a waiter that checks it under the same
        // mutex cannot miss the change. Stall faults still queued will hold later requests.
        ++impl_->stallGeneration;
    }
    impl_->stallReleased.notify_all();
}

void ObjectStoreServer::setReplyRewriter(
    std::function<void(const StoreRequest&, StoreReply&)> rewriter) {
    std::lock_guard lock(impl_->mutex);
    // An empty function returns to the store's own replies.
    impl_->replyRewriter = std::move(rewriter);
}

void ObjectStoreServer::setStallObserver(std::function<void(const StoreRequest&)> observer) {
    std::lock_guard lock(impl_->mutex);
    impl_->stallObserver = std::move(observer);
}

} // namespace qx::server
