// The path of every request: record it, play an injected fault, resolve bucket and key from
// the host and path, check who sent it, run the operation, add the common reply headers.
#include "StoreCrypto.h"
#include "StoreExchange.h"
#include "StoreFaults.h"
#include "StoreText.h"
#include "StoreXml.h"
#include "TextCoding.h"

namespace qx::server {

namespace {

std::string hostWithoutPort(const std::string& host) {
    if (!host.empty() && host.front() == '[') {
        auto end = host.find(']');
        return end == std::string::npos ? host : host.substr(1, end - 1);
    }
    auto colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

// The HTTP layer hands header values over percent-decoded; the signature covers them as sent.
// The two headers whose values the client percent-encodes get that encoding back (both
// encodings are canonical, so decoding and encoding again restores the text that was sent).
std::string wireHeaderValue(const std::string& name, const std::string& value) {
    if (text::iequals(name, "x-cs-copy-source")) return text::urlEncode(value);
    if (text::iequals(name, "x-cs-symlink-target")) return text::encodeReserved(value);
    return value;
}

// Where the request points. False (with the reply set) when the path cannot be decoded.
bool resolveAddress(Exchange& ex, const std::string& host, const std::string& rawPath) {
    ObjectStoreServer::Impl& store = ex.store;
    std::string keyText;
    std::optional<std::string> bound;
    {
        std::lock_guard lock(store.mutex);
        auto it = store.boundDomains.find(host);
        if (it != store.boundDomains.end()) bound = it->second;
    }
    std::string path = rawPath.empty() ? "/" : rawPath;
    bool virtualHost = false;
    if (bound) {
        ex.bucket = *bound;
        virtualHost = true;
    } else {
        for (const auto& service : {store.options.serviceHost, store.options.internalServiceHost}) {
            std::string suffix = "." + text::lower(service);
            if (host.size() > suffix.size() && text::endsWith(host, suffix)) {
                ex.bucket = host.substr(0, host.size() - suffix.size());
                virtualHost = true;
                break;
            }
        }
    }
    if (virtualHost) {
        keyText = path.substr(1);
    } else {
        std::string rest = path.substr(1);
        auto slash = rest.find('/');
        auto bucket = percentDecode(rest.substr(0, slash));
        if (!bucket) {
            ex.error(400, "InvalidURI", "The path could not be decoded.");
            return false;
        }
        ex.bucket = *bucket;
        keyText = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    }
    auto key = percentDecode(keyText);
    if (!key) {
        ex.error(400, "InvalidURI", "The object key could not be decoded.");
        return false;
    }
    ex.key = *key;
    ex.hasKey = !ex.key.empty();
    return true;
}

void notImplemented(Exchange& ex) {
    ex.error(501, "NotImplemented", "This store does not implement that operation.");
}

void dispatch(Exchange& ex) {
    const std::string& m = ex.method;
    if (ex.bucket.empty()) {
        if (m == "GET" || m == "HEAD") return getService(ex);
        return ex.error(405, "MethodNotAllowed", "The method is not allowed here.");
    }
    if (!ex.hasKey) {
        if (m == "PUT" && ex.hasParam("acl")) return putBucketAcl(ex);
        if (m == "PUT") return createBucket(ex);
        if (m == "DELETE") return deleteBucket(ex);
        if ((m == "GET" || m == "HEAD") && ex.hasParam("acl")) return getBucketAcl(ex);
        if ((m == "GET" || m == "HEAD") && ex.hasParam("bucketInfo")) return getBucketInfo(ex);
        if ((m == "GET" || m == "HEAD") && ex.hasParam("uploads")) return listMultipartUploads(ex);
        if (m == "GET" || m == "HEAD") return listObjects(ex);
        if (m == "POST" && ex.hasParam("delete")) return deleteMultipleObjects(ex);
        return ex.error(405, "MethodNotAllowed", "The method is not allowed for a bucket.");
    }
    if (ex.hasParam("x-cs-process") || ex.hasParam("restore")) return notImplemented(ex);
    if (m == "GET" || m == "HEAD") {
        if (ex.hasParam("acl")) return getObjectAcl(ex);
        if (ex.hasParam("uploadId")) return listParts(ex);
        if (ex.hasParam("symlink")) return getSymlink(ex);
        return getObject(ex);
    }
    if (m == "PUT") {
        if (ex.hasParam("acl")) return putObjectAcl(ex);
        if (ex.hasParam("uploadId") || ex.hasParam("partNumber")) return uploadPart(ex);
        if (ex.hasParam("symlink")) return putSymlink(ex);
        if (ex.header("x-cs-copy-source")) return copyObject(ex);
        return putObject(ex);
    }
    if (m == "POST") {
        if (ex.hasParam("append")) return appendObject(ex);
        if (ex.hasParam("uploads")) return initMultipartUpload(ex);
        if (ex.hasParam("uploadId")) return completeMultipartUpload(ex);
        return ex.error(405, "MethodNotAllowed", "The method is not allowed for an object.");
    }
    if (m == "DELETE") {
        if (ex.hasParam("uploadId")) return abortMultipartUpload(ex);
        return deleteObject(ex);
    }
    ex.error(405, "MethodNotAllowed", "The method is not allowed.");
}

} // namespace

// ---- Exchange ----------------------------------------------------------------------------

bool Exchange::hasParam(const std::string& name) const {
    for (const auto& p : query)
        if (p.first == name) return true;
    return false;
}

std::string Exchange::param(const std::string& name) const {
    for (const auto& p : query)
        if (p.first == name) return p.second;
    return {};
}

std::optional<std::string> Exchange::header(const std::string& name) const {
    return record.header(name);
}

std::string Exchange::hostId() const {
    return record.host;
}

void Exchange::recordBody(const char* data, std::size_t size) {
    record.bodySize += size;
    std::size_t limit;
    {
        std::lock_guard lock(store.mutex);
        limit = store.recordBodyLimit;
    }
    if (record.body.size() < limit)
        record.body.append(data, std::min(size, limit - record.body.size()));
}

std::optional<std::string> Exchange::readSmallBody(std::size_t limit) {
    std::string body;
    bool tooLarge = false;
    if (reader && !bodyRead) {
        bodyRead = true;
        // Reads on past the limit (dropping the bytes), so the connection stays in step.
        bool complete = (*reader)([&](const char* data, std::size_t size) {
            recordBody(data, size);
            tooLarge = tooLarge || body.size() + size > limit;
            if (!tooLarge) body.append(data, size);
            return true;
        });
        if (tooLarge) {
            error(400, "EntityTooLarge", "The request body is too large.");
            return std::nullopt;
        }
        if (!complete) {
            error(400, "IncompleteBody", "The request body ended early.");
            return std::nullopt;
        }
    } else if (!reader) {
        body = req.body;
    }
    return body;
}

void Exchange::drainBody() {
    if (!reader || bodyRead) return;
    bodyRead = true;
    (*reader)([&](const char* data, std::size_t size) {
        recordBody(data, size);
        return true;
    });
}

void Exchange::error(int status, const std::string& code, const std::string& message,
                     const std::vector<std::pair<std::string, std::string>>& extra) {
    res.status = status;
    res.set_content(xml::errorDocument(code, message, requestId, hostId(), extra),
                    "application/xml");
    res.content_provider_ = nullptr;
    res.content_length_ = 0;
}

void Exchange::xml(int status, std::string document) {
    res.status = status;
    res.set_content(std::move(document), "application/xml");
}

std::int64_t nowMs(const Exchange& ex) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ex.store.now().time_since_epoch())
        .count();
}

// ---- The request path ---------------------------------------------------------------------

void ObjectStoreServer::Impl::holdStall(const StoreRequest& record) {
    std::function<void(const StoreRequest&)> observer;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex);
        observer = stallObserver;
        generation = stallGeneration;
    }
    if (observer) observer(record);
    std::unique_lock lock(mutex);
    stallReleased.wait(lock, [&] { return stallGeneration != generation || stopping; });
}

namespace {

// The request as it arrived, for the recorder (the body comes as it is read).
StoreRequest recordOf(const httplib::Request& req, bool bodyUnread) {
    StoreRequest record;
    record.method = req.method;
    record.target = req.target;
    auto question = req.target.find('?');
    record.path = req.target.substr(0, question);
    record.query = question == std::string::npos ? std::string() : req.target.substr(question + 1);
    for (const auto& [name, value] : req.headers)
        record.headers.emplace_back(name, wireHeaderValue(name, value));
    record.host = text::lower(hostWithoutPort(req.get_header_value("Host")));
    if (!bodyUnread) {
        record.body = req.body;
        record.bodySize = req.body.size();
    }
    return record;
}

// An injected answer in place of the operation's.
void answerWithFault(Exchange& ex, const StoreFault& fault) {
    ex.drainBody();
    if (fault.body.empty()) {
        ex.error(fault.status, fault.errorCode, "Injected failure.");
    } else {
        ex.res.status = fault.status;
        ex.res.set_content(fault.body, fault.contentType);
    }
    for (const auto& [name, value] : fault.headers)
        ex.res.set_header(name, value);
}

// 204 and 304 answers end at their headers: a body sent after them would be read as the
// start of the next reply on the same connection.
void dropBodyOfBodilessStatus(httplib::Response& res) {
    if (res.status != 204 && res.status != 304) return;
    res.body.clear();
    res.content_provider_ = nullptr;
    res.content_length_ = 0;
    res.headers.erase("Content-Type");
    res.headers.erase("Content-Length");
}

// "Content-Length", when present, must be a plain decimal number: the HTTP layer would read
// "1e3" as 1 and the rest of the body as the next request.
bool hasReadableLength(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return true;
    const std::string value = req.get_header_value("Content-Length");
    return value.size() <= 19 && text::parseUInt(value).has_value() &&
           value.find_first_not_of("0123456789") == std::string::npos;
}

// Lets the test's rewriter change a reply held in memory.
void rewriteReply(const std::function<void(const StoreRequest&, StoreReply&)>& rewriter,
                  const StoreRequest& record, httplib::Response& res) {
    if (!rewriter || res.content_provider_) return;
    const StoreReply own{res.status, res.get_header_value("Content-Type"), res.body, {}};
    StoreReply reply = own;
    rewriter(record, reply);
    if (reply.status == own.status && reply.contentType == own.contentType &&
        reply.body == own.body && reply.headers.empty())
        return; // left as it was: not even its length is touched
    res.status = reply.status;
    res.headers.erase("Content-Type");
    res.headers.erase("Content-Length");
    res.body = std::move(reply.body);
    if (!reply.contentType.empty()) res.set_header("Content-Type", reply.contentType);
    for (const auto& [name, value] : reply.headers) {
        res.headers.erase(name);
        if (!value.empty()) res.set_header(name, value);
    }
}

void spoilCrc(httplib::Response& res) {
    auto value = text::parseUInt(res.get_header_value("x-cs-hash-crc64ecma")).value_or(0);
    res.headers.erase("x-cs-hash-crc64ecma");
    res.set_header("x-cs-hash-crc64ecma",
                   text::decimal(static_cast<std::uint64_t>(value ^ 0x5A5A5A5AU)));
}

} // namespace

void ObjectStoreServer::Impl::handle(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader* reader) {
    StoreRequest record = recordOf(req, reader != nullptr);
    {
        std::lock_guard lock(mutex);
        record.sequence = ++sequence;
    }
    Exchange ex{*this, req, res, reader, record};
    ex.method = req.method;
    ex.requestId = crypto::randomHex(12);

    std::optional<StoreFault> fault = takeFault(req.method);
    using Kind = StoreFault::Kind;
    auto is = [&](Kind kind) { return fault && fault->kind == kind; };
    if (is(Kind::Stall)) holdStall(record);

    auto parsedQuery = text::parseQuery(record.query);
    bool located = false;
    if (!parsedQuery) {
        ex.error(400, "InvalidURI", "The query could not be decoded.");
    } else {
        ex.query = std::move(*parsedQuery);
        located = resolveAddress(ex, record.host, record.path);
    }
    record.bucket = ex.bucket;
    record.key = ex.key;

    bool closed = is(Kind::CloseConnection);
    if (closed) {
        res.status = 500;
    } else if (is(Kind::Status)) {
        answerWithFault(ex, *fault);
    } else if (located && record.host == kAuthorizationHost) {
        issueToken(ex);
    } else if (!hasReadableLength(req)) {
        // The body's end cannot be told: nothing of it is read, and the connection ends.
        ex.error(400, "InvalidArgument", "The Content-Length is not a decimal number.");
        ex.closeAfterReply = true;
    } else if (located && authenticate(ex)) {
        try {
            dispatch(ex);
        } catch (const std::exception& e) {
            ex.error(500, "InternalError", e.what());
        }
    }
    if (ex.closeAfterReply)
        closeAfterReply(res, req.local_port, req.remote_port);
    else
        ex.drainBody();
    // Ranges were answered by the object read itself (the only operation that takes them);
    // the HTTP layer must not cut this reply, an error document say, once more.
    const_cast<httplib::Request&>(req).ranges.clear();

    if (!closed) {
        if (res.status < 0) res.status = 200;
        std::function<void(const StoreRequest&, StoreReply&)> rewriter;
        {
            std::lock_guard lock(mutex);
            rewriter = replyRewriter;
        }
        rewriteReply(rewriter, record, res);
        dropBodyOfBodilessStatus(res);
        res.set_header("Date", text::httpDate(now()));
        res.set_header("x-cs-request-id", ex.requestId);
        res.set_header("Server", "qx-objectstore");
        if (is(Kind::WrongCrc)) spoilCrc(res);
        if (is(Kind::CutBody)) cutReplyBody(res, fault->cutAfter);
        if (is(Kind::StallBody))
            stallReplyBody(res, fault->cutAfter, [this, record] { holdStall(record); });
        record.status = res.status;
    }

    std::function<void(const StoreRequest&)> observer;
    {
        std::lock_guard lock(mutex);
        recorded.push_back(record);
        observer = requestObserver;
    }
    if (observer) observer(record);
    // The connection drops only once the request is on record: a client that sees the drop
    // finds it in the log.
    if (closed) closeConnection(req.local_port, req.remote_port);
}

} // namespace qx::server
