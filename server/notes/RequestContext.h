#pragma once
// One request as the endpoints see it, and the route table that maps method and path to them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "BodyBudget.h"

namespace qx::server {

class ServerState;
class FullDownload;
struct FullDownloadSource;

struct RequestContext {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    // The body parsed as a JSON object (an empty object when there was no body).
    nlohmann::json body = nlohmann::json::object();
    std::string deviceId;
    std::string deviceName;
    std::string os;
    // The address the request came from (the sign-in limits count per address).
    std::string clientAddress;
    // The server's own base URL ("http://127.0.0.1:<port>"): share links lead back to it.
    std::string baseURL;
    // Set for signed routes once the session is accepted.
    std::string userId;
    std::string sessionId;
    // The account text a verification session was made for.
    std::string sessionUsername;
    // The part of the memory budget the reply's records hold (pulls; none when the request is
    // served without a connection), and what one pull's records may hold.
    BodyBudget::Share* replyShare = nullptr;
    std::size_t replyPageBytes = 16 * 1024 * 1024;
    // The full download is written as it is read: its route makes it from this source and
    // leaves it here; its payload carries only the other members.
    const FullDownloadSource* fullDownloadSource = nullptr;
    std::shared_ptr<FullDownload> fullDownload;

    // The query value, or ParamsError when it is missing or empty.
    const std::string& queryValue(const std::string& key) const;
    // A decimal integer query value (optionally signed); ParamsError otherwise.
    std::int64_t queryInteger(const std::string& key) const;
};

enum class Access {
    Open,        // no signature (sign-in, sign-up, codes, version)
    Session,     // signed, with a live sign-in session
    VerifyReset, // signed, with the session of a password-reset verification
    VerifySignup,
    VerifyUsername,
};

// The reply's payload (without "code" and "msg").
using Handler = std::function<nlohmann::json(ServerState&, RequestContext&)>;

struct Route {
    Access access = Access::Session;
    Handler handler;
    // A create: a body "local_id" makes a repeat answer the first reply.
    bool idempotentCreate = false;
    // The payload is the whole reply, without "code" and "msg" (the store stand-in).
    bool bareReply = false;
    // A repeated create's answer: the first reply as stored, given what the server holds of the
    // created record now (the client cannot tell from the first reply alone whether its body
    // was taken, or another device wrote the record since).
    std::function<nlohmann::json(ServerState&, const RequestContext&, nlohmann::json first)>
        repeated;
};

class Router {
public:
    void add(const std::string& method, const std::string& path, Route route);
    const Route* find(const std::string& method, const std::string& path) const;

private:
    std::map<std::pair<std::string, std::string>, Route> routes_;
};

// Route groups, one per file.
void addAccountRoutes(Router& router);
void addInfoRoutes(Router& router);
void addNoteRoutes(Router& router);
void addChunkRoutes(Router& router);
void addFolderRoutes(Router& router);
void addTeamRoutes(Router& router);
void addShareRoutes(Router& router);
void addDeviceRoutes(Router& router);

} // namespace qx::server
