#pragma once
// The local notes server: every endpoint the notes client talks to, served over plain HTTP on
// 127.0.0.1 from one SQLite file. Tests start it in-process on port 0; the executable
// `qxnotes-server` wraps it for the demo run. It links no client code.
//
// Replies are HTTP 200 JSON objects with "code" and "msg"; "OperationSuccess" on success.
// Signed requests carry "Signature", "Timestamp", "Nonce" and (once signed in) "SessionId";
// the signature is the lower-case hexadecimal MD5 of
//   baseURL() + raw request target + SessionId (when not empty) + Timestamp + Nonce
//   + the raw body (when it holds a non-empty JSON object).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::server {

struct NotesServerOptions {
    // The SQLite file; empty keeps everything in memory.
    std::string dataFile;
    // 0 picks a free port.
    int port = 0;
    // Live sign-ins per account (on distinct devices) before a sign-in needs kickout "on".
    int deviceLimit = 3;
    // Request bodies above this many bytes are refused with "ParamsError".
    std::size_t maxBodyBytes = 8 * 1024 * 1024;
    // A time stamp further than this from the server's clock makes the signature invalid.
    std::int64_t signatureWindowSeconds = 300;
    // Nonces of accepted signed requests are kept for twice that window (a replay is refused):
    // at most noncesPerAccount per account (or verification session) and noncesKept in all;
    // past either, signed requests answer "TooManyAttempts" until old ones leave.
    std::size_t noncesPerAccount = 50'000;
    std::size_t noncesKept = 1'000'000;
    // Life of a sign-in session.
    std::int64_t sessionLifetimeSeconds = 30 * 24 * 3600;
    // Folders an account may hold before "/folder/create" answers "TooMuchFolders".
    int folderLimit = 200;
    // Guessing limits, within a sliding window. Failed sign-ins by password per account text;
    // wrong verification codes per account text, across codes and code routes; failures of
    // both kinds per client address; codes sent per account text, per destination (the
    // mailbox or phone however spelled) and per client address (whatever the account). Past a
    // limit the routes it guards answer "TooManyAttempts" until the oldest entry leaves the
    // window. A verification code also dies after codeWrongTries wrong tries. A share link's
    // page refuses its password form to an address after shareFailuresPerAddress wrong
    // passwords, to everyone after shareFailuresPerLink. Wrong team codes are limited per
    // session and per account (and count with the address's failures). Each count holds at
    // most guessCountsKept keys (addresses, account texts, links, live codes); a count that
    // guards an account, a destination or a link is never pushed out near its limit (a new key
    // is refused instead).
    int signInFailuresPerAccount = 10;
    int signInFailuresPerAddress = 30;
    std::int64_t signInWindowSeconds = 15 * 60;
    int codeWrongTries = 5;
    int wrongCodesPerAccount = 10;
    int codesSentPerAccount = 5;
    int codesSentPerAddress = 10;
    int codesSentPerDestination = 10;
    int shareFailuresPerAddress = 10;
    int shareFailuresPerLink = 100;
    int teamCodeFailuresPerSession = 10;
    int teamCodeFailuresPerAccount = 20;
    std::size_t guessCountsKept = 20'000;
    // A connection silent this long while its request (headers, body) is read is closed, so
    // stalled clients release their worker. Workers are added as connections need them, up
    // to maxWorkers, so stalled connections never hold a normal client back.
    std::chrono::milliseconds readTimeout{2000};
    int maxWorkers = 256;
    // A request body must keep arriving at minBodyBytesPerSecond or faster, counted from
    // bodyRateGrace after its request began (the server's clock); one slower is cut and its
    // budget given back, so a few trickling clients cannot hold the bodies' budget. 0: no
    // minimum.
    std::size_t minBodyBytesPerSecond = 1024;
    std::chrono::milliseconds bodyRateGrace{10'000};
    // Request heads: at most this many header lines and bytes (else HTTP 431), and complete
    // within headDeadline of their first byte however steadily they trickle (else 408). Idle
    // connections and heads still arriving hold no worker.
    int maxHeaderLines = 100;
    std::size_t maxHeaderBytes = 64 * 1024;
    std::chrono::milliseconds headDeadline{10'000};
    // Bytes held by all the heads being gathered at once; past it the slowest heads are
    // closed to make room.
    std::size_t maxHeadBytesInFlight = 32 * 1024 * 1024;
    // A chunked body's size lines (with their extensions) and trailer lines.
    std::size_t maxChunkLineBytes = 1024;
    // Bytes held by all the bodies being read and the documents built from them at once; a
    // body or document that would pass it is refused with HTTP 503.
    // Share pages and pulls are made within the same budget: a share page waits at most
    // busyWait for room, then answers HTTP 503; a pull is cut to the records that fit (its
    // client asks again from the last one) or refused with "ServerBusy".
    std::size_t maxBodyBytesInFlight = 64 * 1024 * 1024;
    std::chrono::milliseconds busyWait{10'000};
    // Connections held at once; past it the longest idle, then the slowest head, is closed.
    // 0: the process's descriptor limit less a reserve.
    std::size_t maxConnections = 0;
    // The password cipher (single DES, CBC, PKCS#7), shared with the client.
    std::string passwordCipherKey = "TeRvaLo!";
    std::string passwordCipherIV = "!PiwEuRt";
    // What "/client_version" and the store stand-in "/lookup" report.
    std::string latestClientVersion = "1.0";
    std::string storeVersion = "1.0";
    // Called (on a server thread) with the account text and the code whenever a verification
    // code is made; the executable prints it. Codes are never sent anywhere.
    std::function<void(const std::string& username, const std::string& code)> onCodeSent;
    // Called (on a server thread) with the path of every request as it arrives, before any
    // check: tests learn from it that a request reached the server.
    std::function<void(const std::string& path)> onRequest;
    // Called (on a server thread) with the path of a request whose endpoint ran and committed
    // and whose answer a fault now holds: tests learn that the server took the write whose
    // answer the client has not heard.
    std::function<void(const std::string& path)> onHeld;
};

// Per-path fault of the test hooks. A path is the decoded request path without its query
// ("/common_note"). `times` < 0 keeps the fault until cleared; otherwise it applies to that
// many requests of the path.
struct PathFault {
    // Answer HTTP 200 with this "code" (and "msg") instead of running the endpoint. A create
    // that carries a temporary id is refused only after the id is looked up, as the endpoint's
    // own refusals are: a repeat of a create it took is answered as a repeat.
    std::optional<std::string> code;
    std::string msg;
    // Answer with this HTTP status and no JSON (0: none).
    int httpStatus = 0;
    // Hold the answer this long (the endpoint has run; interrupted by stop()).
    std::chrono::milliseconds delay{0};
    // Hold the request for `delay` before its endpoint runs instead (then run it): a request
    // of the same record sent after it is written first.
    bool holdBeforeEndpoint = false;
    // A streamed reply (the full download) writes its body until at least this many bytes
    // went out, then holds the rest for `delay` (released as a held answer is); 0: no such
    // hold, and `delay` holds the answer before its head instead.
    std::size_t holdBodyAfterBytes = 0;
    // Run the endpoint and commit its writes, then close the connection without an answer.
    bool dropReplyAfterCommit = false;
    int times = -1;
    // Requests of the path (or carrying the text) let through unharmed before the fault
    // applies: a test reaches the third save of a record without guessing at the first two.
    int after = 0;
};

// A request served without a connection (`NotesServer::serveDirect`): tests that need tens of
// thousands of requests of many addresses drive the server's checks and endpoints this way.
struct DirectRequest {
    std::string method = "POST";
    std::string target; // path and query as sent; the path holds no percent-escapes
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string remoteAddress = "127.0.0.1";
};

// How the next success reply of a path is spoiled (the clients must refuse it).
enum class ReplyCorruption { MissingKey, WrongType };

class NotesServer {
public:
    explicit NotesServer(NotesServerOptions options = {});
    ~NotesServer();
    NotesServer(const NotesServer&) = delete;
    NotesServer& operator=(const NotesServer&) = delete;

    // Binds 127.0.0.1 and serves from a thread of its own. False when the port or the data
    // file cannot be used, or after stop() (error() says why).
    bool start();
    // Stops serving and waits for the requests in progress; idempotent.
    void stop();
    int port() const;
    // "http://127.0.0.1:<port>": the client's server base address, and the start of every
    // signature input.
    std::string baseURL() const;
    std::string error() const;

    // ---- Accounts -------------------------------------------------------------------------
    // Makes an account for a mobile number or mail address with the given password; answers
    // its user_id (empty when the name is taken or not a valid account text).
    std::string createAccount(const std::string& username, const std::string& password,
                              const std::string& nickname = {});
    // The last verification code made for an account text (empty when none).
    std::string lastVerificationCode(const std::string& username) const;
    std::string userIdForUsername(const std::string& username) const;

    // ---- Test hooks -----------------------------------------------------------------------
    void setFault(const std::string& path, PathFault fault);
    void clearFault(const std::string& path);
    // A fault for the requests of any path whose raw target or body holds `text` (a unique
    // text of one record), checked before the path faults; `times` as above. Arming the same
    // text again replaces its fault.
    void setFaultCarrying(const std::string& text, PathFault fault);
    void clearFaultCarrying(const std::string& text);
    // Clears the path faults, the faults by text and the spoiled replies.
    void clearFaults();
    // Ends every hold (PathFault::delay) of a request already received, even one still being
    // processed: those replies go out at once, so a test decides the order in which replies
    // arrive.
    void releaseHeldReplies();
    // Requests held now: a test learns that the server has read what a held reply carries
    // (or, with PathFault::holdBeforeEndpoint, that the request is waiting to be written).
    int heldReplies() const;
    // The memory the server counts against its bounds, now and at most so far: the bodies
    // being read with the documents built from them (maxBodyBytesInFlight), and the heads
    // being gathered (maxHeadBytesInFlight); and the share pages waiting for room in the first.
    struct MemoryFigures {
        std::size_t bodies = 0, bodiesHighest = 0;
        // What bodies freed that was not yet handed back to the system (still counted).
        std::size_t bodiesAwaitingHandBack = 0;
        std::size_t heads = 0, headsHighest = 0;
        std::size_t pagesWaiting = 0;
    };
    MemoryFigures memoryFigures() const;
    // The requests held now, by their turn (1 for the first request the server ever held, 2 for
    // the next, ...), with the body each carried: a test tells them apart by what they carry.
    std::map<int, std::string> heldRequests() const;
    // Ends the hold of the request held under `turn` (its reply goes out at once), leaving the
    // others held: a test answers held requests one by one, in the order it chooses. False
    // when no request holds under that turn.
    bool releaseHeldReply(int turn);
    // Waits until `count` requests are held at once, at most `timeout`; false when they were
    // not by then.
    bool awaitHeldRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Requests received for a path (every method), counted before any check.
    int requestCount(const std::string& path) const;
    // The "SessionId" header of each request received for a path, in the order received (""
    // for a request without one), the first 10,000 of the path: tests learn under which
    // session a request left.
    std::vector<std::string> requestSessions(const std::string& path) const;
    void resetRequestCounts();
    void setBanned(const std::string& userId, bool banned);
    // Ends a session as if it had run out.
    void expireSession(const std::string& sessionId);
    void setDeviceLimit(int limit);
    // The server's clock in microseconds since 1970 (the real time when never set).
    void setClock(std::function<std::int64_t()> microsecondsNow);
    void setTime(std::int64_t microsecondsSince1970);
    std::int64_t nowMicroseconds() const;
    // Runs a request through every check and the endpoint as if it had come on a connection
    // to baseURL() (no fault, hold or request count applies); answers the reply object.
    nlohmann::json serveDirect(const DirectRequest& request);
    // Nonces of signed requests the replay guard holds now.
    std::size_t noncesHeld() const;
    // Spoils the next "OperationSuccess" reply of the path: drops `key`, or gives it a value
    // of the wrong JSON type.
    void corruptNextReply(const std::string& path, const std::string& key, ReplyCorruption how);

    // ---- Seeding --------------------------------------------------------------------------
    // Kinds: "common_note", "todo_note", "todo_chunk", "timeline_note", "timeline_chunk",
    // "folder", "folder_note". Each record is an object with its id key ("note_id",
    // "chunk_id" with "note_id", "folder_id"; a folder link is keyed by "note_id"); other keys
    // are stored as given. Every record gets a fresh update_at; all are written in one
    // transaction. Answers the number written, or -1 (nothing written) for an unknown kind or
    // a record without its id.
    int seed(const std::string& kind, const std::string& userId, const nlohmann::json& records);
    // Number of stored records of a kind for a user (tombstones included).
    int recordCount(const std::string& kind, const std::string& userId) const;
    // One stored record as the owner would pull it (null when absent).
    nlohmann::json record(const std::string& kind, const std::string& userId,
                          const std::string& id) const;
    // Every stored record of a kind for a user (tombstones included), oldest first.
    std::vector<nlohmann::json> records(const std::string& kind, const std::string& userId) const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qx::server
