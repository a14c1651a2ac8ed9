#include "NotesServer.h"

#include "ApiError.h"
#include "BoundedJson.h"
#include "NotesServerImpl.h"

#include "ConnectionStream.h"
#include "ElasticTaskQueue.h"
#include "HeldReply.h"
#include "QueryString.h"
#include "RequestBody.h"
#include "SessionAccess.h"
#include "SharePage.h"

namespace qx::server {

using nlohmann::json;

namespace {

// "/s/<token>": the page of a share link (tokens are lower-case letters and digits).
constexpr const char* kSharePagePattern = R"(/s/([a-z0-9]{1,64}))";

void spoil(json& reply, const std::string& key, ReplyCorruption how) {
    if (!reply.contains(key)) return;
    if (how == ReplyCorruption::MissingKey) {
        reply.erase(key);
        return;
    }
    json& value = reply[key];
    if (value.is_string())
        value = 12345;
    else if (value.is_number() || value.is_boolean())
        value = "not a number";
    else
        value = "not a collection";
}

} // namespace

bool NotesServer::Impl::start() {
    if (running) return true;
    if (!state) return false;
    if (stopped) {
        error = "a stopped server does not start again";
        return false;
    }
    http.set_payload_max_length(options.maxBodyBytes);
    // Clients open a connection per request and run many at once; neither a held reply (test
    // hook) nor connections that stall inside their request may starve the others.
    const auto maxWorkers = static_cast<std::size_t>(std::max(1, options.maxWorkers));
    // The listening loop only hands accepted connections to the hub, which gathers their
    // heads without a worker and runs each complete request on one of its own.
    http.new_task_queue = [] { return new ElasticTaskQueue(2); };
    HubLimits limits;
    limits.head.maxBytes = options.maxHeaderBytes;
    limits.head.maxHeaderLines = options.maxHeaderLines;
    limits.head.deadline = options.headDeadline;
    // A connection waiting for its next request is silent as well: the same bound.
    limits.idleTimeout = options.readTimeout;
    limits.maxConnections = options.maxConnections;
    limits.maxWorkers = maxWorkers;
    limits.maxHeadBytesInFlight = options.maxHeadBytesInFlight;
    limits.bodyPace.minBytesPerSecond = options.minBodyBytesPerSecond;
    limits.bodyPace.grace = options.bodyRateGrace;
    limits.bodyPace.now = [this] { return clock.nowMicroseconds(); };
    BodyBudget::keepLargeBuffersMapped();
    hub = std::make_unique<ConnectionHub>(limits, [this](ConnectionStream& stream, bool last) {
        return http.serveRequest(stream, last);
    });
    http.useHub(hub.get());
    const auto idleSeconds = std::chrono::ceil<std::chrono::seconds>(options.readTimeout).count();
    http.set_keep_alive_timeout(std::max<std::int64_t>(1, idleSeconds));
    // A body over the limit is refused by the HTTP layer with 413 before any endpoint runs;
    // it is answered like any other bad request.
    http.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (res.status != 413) return httplib::Server::HandlerResponse::Unhandled;
            res.status = 200;
            res.set_content(
                json{{"code", codes::paramsError}, {"msg", "request body too large"}}.dump(),
                "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }));
    // Bodies are read by the handlers themselves, within the limit (RequestBody); a request
    // whose body is not to be read at all, or whose framing is unclear, is refused before
    // routing, and its connection closed.
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const auto refusal = RequestBody::beforeRouting(req, options.maxChunkLineBytes);
        if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
        RequestBody::replyAndClose(
            res, json{{"code", codes::paramsError}, {"msg", refusal->message}}.dump(),
            refusal->status);
        return httplib::Server::HandlerResponse::Handled;
    });
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        handle(req, req.body, res);
    };
    auto readingHandler = [this](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
        BodyBudget::Share share(&bodyBudget); // outlives the body: given back once it is freed
        std::string body;
        switch (RequestBody::read(req, reader, options.maxBodyBytes, share, body)) {
        case RequestBody::Outcome::Busy:
            return RequestBody::refuseBusy(res);
        case RequestBody::Outcome::Read:
            return handle(req, body, res);
        case RequestBody::Outcome::TooLarge:
            return RequestBody::replyAndClose(
                res, json{{"code", codes::paramsError}, {"msg", "request body too large"}}.dump());
        case RequestBody::Outcome::Unreadable:
            return RequestBody::replyAndClose(
                res, json{{"code", codes::paramsError}, {"msg", "unreadable request body"}}.dump());
        }
    };
    listener.attach(http);
    // A reply's head and body go out as two writes: without this the body waits for the
    // client's delayed acknowledgement (about 40 ms a request).
    http.set_tcp_nodelay(true);
    // Share links open a page for browsers, not a JSON reply; the form of a private share
    // posts its password back to the same address.
    http.Get(kSharePagePattern, [this](const httplib::Request& req, httplib::Response& res) {
        answerSharePage(req, std::nullopt, res);
    });
    http.Post(kSharePagePattern, [this](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
        BodyBudget::Share share(&bodyBudget);
        std::string body;
        switch (RequestBody::read(req, reader, RequestBody::kFormBodyLimit, share, body)) {
        case RequestBody::Outcome::Read:
            break;
        case RequestBody::Outcome::Busy:
            return RequestBody::refuseBusy(res);
        case RequestBody::Outcome::TooLarge:
            return RequestBody::replyAndClose(res, "request body too large", 400, "text/plain");
        case RequestBody::Outcome::Unreadable:
            return RequestBody::replyAndClose(res, "unreadable request body", 400, "text/plain");
        }
        // The form's one field; a form without it is a wrong password.
        const auto form = parseQuery("?" + body);
        std::string password;
        if (form)
            if (auto it = form->find("pwd"); it != form->end()) password = it->second;
        answerSharePage(req, password, res);
    });
    http.Get(".*", handler);
    http.Post(".*", readingHandler);
    http.Put(".*", readingHandler);
    http.Delete(".*", readingHandler);
    port = bindListener(http, "127.0.0.1", options.port, error);
    if (port <= 0) return false;
    listener.widenBacklog(128);
    {
        std::lock_guard lock(hookMutex);
        stopping = false;
    }
    // The socket listens from bind on, so requests made before this thread runs just queue.
    thread = std::thread([this] { http.listen_after_bind(); });
    running = true;
    return true;
}

void NotesServer::Impl::stop() {
    if (!running) return;
    {
        std::lock_guard lock(hookMutex);
        stopping = true;
    }
    stopSignal.notify_all();
    listener.shutdown();
    if (thread.joinable()) thread.join();
    if (hub) hub->stop();
    running = false;
    stopped = true;
}

void NotesServer::Impl::answerSharePage(const httplib::Request& req,
                                        const std::optional<std::string>& password,
                                        httplib::Response& res) {
    // The page's texts count against the budget the bodies share until the page is out.
    auto held = std::make_shared<HeldReply>(&bodyBudget);
    SharePageReply page;
    try {
        StoredShare stored;
        for (int attempt = 0; attempt < 2; ++attempt) {
            {
                std::lock_guard lock(dbMutex);
                stored = readShare(*state, req.matches[1], password, req.remote_addr, &held->share);
            }
            // No room: wait for it without the lock, a while, then read again (the note may
            // have changed meanwhile).
            if (!stored.busy || !waitForPageRoom(held->share, stored.pageBytes)) break;
        }
        // The stored texts are read and the page written without the lock: a large note holds
        // no other request up.
        page = sharePage(std::move(stored), &held->share);
    } catch (const std::exception&) {
        held->share.resize(0);
        page = {500, "<!DOCTYPE html><meta charset=\"utf-8\"><h1>服务器出错，请稍后再试</h1>"};
    }
    res.status = page.status;
    if (page.status == 503) res.set_header("Retry-After", "1");
    // Nothing but the page itself: no scripts, no outside resources, not kept by caches (a
    // private share's text stays behind its password).
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    held->text = std::move(page.html); // not copied: a page may be megabytes
    answerHeld(res, std::move(held), "text/html; charset=utf-8");
}

bool NotesServer::Impl::waitForPageRoom(BodyBudget::Share& share, std::size_t bytes) {
    // Each page waiting holds a worker: a quarter of them at most, so that however many views
    // arrive at once, the requests that need little of the budget (a sign-in) find a worker.
    const int most = std::max(1, options.maxWorkers / 4);
    int waiting = sharePagesWaiting.load();
    do {
        if (waiting >= most) return false;
    } while (!sharePagesWaiting.compare_exchange_weak(waiting, waiting + 1));
    const bool room = share.resizeWaiting(bytes, options.busyWait);
    --sharePagesWaiting;
    return room;
}

PathFault NotesServer::Impl::takeFault(const httplib::Request& req, const std::string& body,
                                       unsigned& releasesSeen) {
    const std::string& path = req.path;
    std::lock_guard lock(hookMutex);
    ++counts[path];
    // The first sessions of a path are what tests look at; a flood must not grow the list.
    if (auto& seen = sessions[path]; seen.size() < kSessionsRecorded)
        seen.push_back(req.get_header_value("SessionId"));
    releasesSeen = releases;
    // A fault armed for a text goes to the first request carrying it, whatever its path: a
    // test names the record (a unique text of it) rather than guessing which of the requests
    // sent at once arrives first.
    for (auto carried = textFaults.begin(); carried != textFaults.end(); ++carried) {
        const std::string& text = carried->first;
        if (req.target.find(text) == std::string::npos && body.find(text) == std::string::npos)
            continue;
        if (carried->second.after > 0) {
            --carried->second.after;
            return {};
        }
        PathFault fault = carried->second;
        if (carried->second.times > 0 && --carried->second.times == 0) textFaults.erase(carried);
        return fault;
    }
    auto it = faults.find(path);
    if (it == faults.end()) return {};
    if (it->second.after > 0) {
        --it->second.after;
        return {};
    }
    PathFault fault = it->second;
    if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
    return fault;
}

void NotesServer::Impl::holdFor(std::chrono::milliseconds delay, unsigned releasesSeen,
                                const std::string& body) {
    if (delay.count() <= 0) return;
    std::unique_lock lock(hookMutex);
    ++holding;
    const int turn = ++holdTurns;
    held[turn] = body;
    holdSignal.notify_all();
    stopSignal.wait_for(lock, delay, [&] {
        return stopping || releases != releasesSeen || releasedTurns.count(turn) > 0;
    });
    held.erase(turn);
    releasedTurns.erase(turn);
    --holding;
}

void NotesServer::Impl::handle(const httplib::Request& req, const std::string& body,
                               httplib::Response& res) {
    if (options.onRequest) options.onRequest(req.path);
    unsigned releasesSeen = 0;
    const PathFault fault = takeFault(req, body, releasesSeen);
    if (fault.httpStatus > 0) {
        holdFor(fault.delay, releasesSeen, body);
        res.status = fault.httpStatus;
        res.set_content("injected failure", "text/plain");
        return;
    }
    if (fault.holdBeforeEndpoint) holdFor(fault.delay, releasesSeen, body);
    json reply;
    // What a reply made of large records (a pull) holds of the budget, until it is written.
    auto held = std::make_shared<HeldReply>(&bodyBudget);
    std::shared_ptr<FullDownload> streamed;
    const Route* route = router.find(req.method, req.path);
    if (fault.code && !(route && route->idempotentCreate)) {
        reply = {{"code", *fault.code}, {"msg", fault.msg}};
    } else {
        const ApiError refusal(fault.code.value_or(""), fault.msg);
        reply = process(req, body, &held->share, &streamed, fault.code ? &refusal : nullptr);
        // The budget of bodies and documents had no room for this one.
        if (reply.value("code", "") == kServerBusyCode) return RequestBody::refuseBusy(res);
        if (reply.value("code", "") == codes::success) {
            std::lock_guard lock(hookMutex);
            if (auto it = corruptions.find(req.path); it != corruptions.end()) {
                const auto& [key, how] = it->second;
                if (streamed && !reply.contains(key)) {
                    json spoiled = {{key, json::array()}};
                    spoil(spoiled, key, how);
                    streamed->replaceArray(key, spoiled.contains(key)
                                                    ? std::optional<json>(spoiled[key])
                                                    : std::nullopt);
                } else {
                    spoil(reply, key, how);
                }
                corruptions.erase(it);
            }
        }
    }
    if (!fault.holdBeforeEndpoint && fault.holdBodyAfterBytes == 0) {
        if (fault.delay.count() > 0 && options.onHeld) options.onHeld(req.path);
        holdFor(fault.delay, releasesSeen, body);
    }
    if (fault.dropReplyAfterCommit) {
        // The headers go out, then the connection closes before the promised body: the
        // client sees a broken transfer, never an answer.
        res.set_content_provider(
            64, "application/json",
            [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    if (streamed) {
        streamed->setMembers(reply);
        if (fault.holdBodyAfterBytes == 0) return answerStreamed(res, std::move(streamed));
        return answerStreamed(
            res, std::move(streamed),
            [this, delay = fault.delay, releasesSeen] { holdFor(delay, releasesSeen, {}); },
            fault.holdBodyAfterBytes);
    }
    // Header values and query texts may hold any bytes; they must not break the reply.
    std::string text = reply.dump(-1, ' ', false, json::error_handler_t::replace);
    if (held->share.held() == 0) return res.set_content(std::move(text), "application/json");
    reply = json(); // the text alone is held from here on
    held->text = std::move(text);
    held->share.resize(held->text.capacity());
    answerHeld(res, std::move(held), "application/json");
}

json NotesServer::Impl::process(const httplib::Request& req, const std::string& body,
                                BodyBudget::Share* replyShare,
                                std::shared_ptr<FullDownload>* streamed, const ApiError* refusal) {
    if (streamed) streamed->reset();
    try {
        const Route* route = router.find(req.method, req.path);
        if (!route)
            return {{"code", "NotFound"}, {"msg", "no endpoint " + req.method + " " + req.path}};
        if (body.size() > options.maxBodyBytes) throw paramsError("request body too large");

        // The document's memory, taken from the budget the bodies draw on; outlives ctx.
        BodyBudget::Share documentShare(&bodyBudget);
        RequestContext ctx;
        ctx.method = req.method;
        ctx.path = req.path;
        auto query = parseQuery(req.target);
        if (!query) throw paramsError("malformed query");
        ctx.query = std::move(*query);
        ctx.deviceId = req.get_header_value("DeviceId");
        ctx.deviceName = req.get_header_value("DeviceName");
        ctx.os = req.get_header_value("OS");
        ctx.clientAddress = req.remote_addr;
        ctx.baseURL = baseURLFor(port);
        ctx.replyShare = replyShare;
        // A pull's records may take half the budget: room is left for the bodies.
        ctx.replyPageBytes = options.maxBodyBytesInFlight / 2;
        ctx.fullDownloadSource = &fullDownloadSource;

        // A signed request is admitted from its head and its raw bytes before its body is
        // parsed: a body costs far more as a document than as text, and a stranger's is never
        // built. The signature is over the raw bytes; the session is looked up by its id.
        const bool signedRoute = route->access != Access::Open;
        const SignedHeaders headers{
            req.get_header_value("Signature"), req.get_header_value("Timestamp"),
            req.get_header_value("Nonce"), req.get_header_value("SessionId")};
        if (signedRoute) {
            const std::string why =
                signatures.verify(ctx.baseURL, req.target, headers, body, clock.nowSeconds());
            if (!why.empty()) throw ApiError(codes::signatureInvalid, why);
            {
                std::lock_guard lock(dbMutex);
                authorize(*state, route->access, headers.sessionId, ctx);
            }
            // Only now is the nonce remembered: a made-up session leaves nothing behind.
            rememberNonce(headers.nonce, ctx);
        }
        ctx.body = parseBodyObject(body, signedRoute ? kSignedBodyBounds : kOpenBodyBounds,
                                   &documentShare);

        std::lock_guard lock(dbMutex);
        // Again under the lock the route runs in: the session may have ended during the parse.
        if (signedRoute) authorize(*state, route->access, headers.sessionId, ctx);
        Transaction transaction(state->db());
        json payload = runRoute(*route, ctx, refusal);
        transaction.commit();
        if (route->bareReply) return payload;
        payload["code"] = codes::success;
        if (!payload.contains("msg")) payload["msg"] = "success";
        if (ctx.fullDownload) {
            if (!streamed) throw ApiError("ServerError", "a streamed reply needs a stream");
            *streamed = std::move(ctx.fullDownload);
        }
        return payload;
    } catch (const ApiError& e) {
        return {{"code", e.code}, {"msg", e.what()}};
    } catch (const json::exception& e) {
        return {{"code", codes::paramsError}, {"msg", e.what()}};
    } catch (const std::exception& e) {
        return {{"code", "ServerError"}, {"msg", e.what()}};
    }
}

void NotesServer::Impl::answerStreamed(httplib::Response& res,
                                       std::shared_ptr<FullDownload> streamed,
                                       std::function<void()> holdAfter,
                                       std::size_t holdAfterBytes) {
    // Chunked: the length is not known before the last record is read. The HTTP layer keeps
    // the provider until the reply is written or the connection fails; a provider that answers
    // false closes the connection (the client sees a cut reply, never a short one). The
    // length the reply is expected to reach goes in its head, for the client's progress.
    res.set_header(FullDownload::kExpectedLengthHeader, std::to_string(streamed->expectedLength()));
    res.set_chunked_content_provider(
        "application/json",
        [streamed = std::move(streamed), holdAfter = std::move(holdAfter), holdAfterBytes,
         written = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
            bool finished = false;
            const bool ok = streamed->writeNext(
                [&](const char* data, std::size_t size) {
                    written += size;
                    return sink.write(data, size);
                },
                finished);
            if (ok && finished) sink.done();
            if (ok && !finished && holdAfter && written >= holdAfterBytes)
                std::exchange(holdAfter, nullptr)();
            return ok;
        });
}

json NotesServer::Impl::readWhole(FullDownload& download, json members) {
    download.setMembers(members);
    std::string text;
    bool finished = false;
    while (!finished)
        if (!download.writeNext(
                [&text](const char* data, std::size_t size) {
                    text.append(data, size);
                    return true;
                },
                finished))
            return {{"code", kServerBusyCode}, {"msg", "server busy, try again later"}};
    return json::parse(text);
}

void NotesServer::Impl::rememberNonce(const std::string& nonce, const RequestContext& ctx) {
    const std::string owner = ctx.userId.empty() ? "session " + ctx.sessionId : ctx.userId;
    switch (signatures.remember(nonce, owner, clock.nowSeconds())) {
    case NonceStore::Result::New:
        return;
    case NonceStore::Result::Used:
        throw ApiError(codes::signatureInvalid, "nonce already used");
    case NonceStore::Result::OwnerFull:
    case NonceStore::Result::Full:
        throw ApiError(codes::tooManyAttempts, "请求过于频繁，请稍后再试");
    }
}

json NotesServer::Impl::runRoute(const Route& route, RequestContext& ctx, const ApiError* refusal) {
    auto it = ctx.body.find("local_id");
    if (!route.idempotentCreate || it == ctx.body.end()) {
        if (refusal) throw *refusal;
        return route.handler(*state, ctx);
    }
    std::string localId;
    if (it->is_string())
        localId = it->get<std::string>();
    else if (it->is_number_integer())
        localId = it->dump();
    else
        throw paramsError("\"local_id\" must be a string");
    if (localId.empty()) throw paramsError("\"local_id\" is empty");
    const std::vector<SqlValue> key{ctx.userId, ctx.deviceId, ctx.path, localId};
    if (auto stored = state->db().queryText(
            "SELECT reply FROM local_ids WHERE user_id=? AND device_id=? AND path=? AND local_id=?",
            key)) {
        json first = json::parse(*stored);
        return route.repeated ? route.repeated(*state, ctx, std::move(first)) : first;
    }
    if (refusal) throw *refusal;
    json payload = route.handler(*state, ctx);
    state->db().run(
        "INSERT INTO local_ids(user_id, device_id, path, local_id, reply) VALUES(?, ?, ?, ?, ?)",
        {ctx.userId, ctx.deviceId, ctx.path, localId, payload.dump()});
    return payload;
}

// ---- NotesServer

NotesServer::NotesServer(NotesServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

NotesServer::~NotesServer() {
    stop();
}

bool NotesServer::start() {
    return impl_->start();
}
void NotesServer::stop() {
    impl_->stop();
}
int NotesServer::port() const {
    return impl_->port;
}
std::string NotesServer::baseURL() const {
    return baseURLFor(impl_->port);
}
std::string NotesServer::error() const {
    return impl_->error;
}

} // namespace qx::server
