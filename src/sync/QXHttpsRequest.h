#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class NetHTTPSessionManager;
class QXReplyFile;
namespace qx {
struct URLRequest;
class URLSessionTask;
} // namespace qx

// The one road from the application to the notes server. Each verb takes a full URL, an
// optional parameter dictionary, optional extra headers, whether to sign, and two callbacks; it
// adds the device headers (and, signed, the session, time stamp, nonce and signature), sends
// the request as JSON, and screens the reply before the caller sees it.
//
// - Parameters of POST and PUT are serialised once: the same bytes are signed and sent. An
//   empty dictionary sends no body (and signs none). Parameters of GET and DELETE become the
//   URL's query (percent-encoded), and the URL is signed as sent.
// - Exactly one callback runs for every request, on the main queue: success with the parsed
//   reply (whatever its "code"), or failure with the error. A reply whose code is
//   "SessionExpired" or "AccessBaned" calls failure with a SessionEnded error and starts the
//   forced logout; so does every request still in flight then (they are cancelled).
// - The forced logout calls those failure paths before the stored account is removed, so a
//   caller can still store its pending record under the signed-in user; a caller that needs
//   longer (work on another queue) takes holdAccountRemoval() in its failure callback.
//
// All requests share one session manager (connections are reused); the layer keeps only the
// requests in flight and the forced-logout state.
class QXHttpsRequest {
public:
    using SuccessBlock = std::function<void(const qx::Value& reply)>;
    using FailureBlock = std::function<void(const qx::Error& error)>;

    static constexpr const char* kErrorDomain = "QXHttpsRequestErrorDomain";
    enum ErrorCode : std::int64_t {
        // The server ended the session ("SessionExpired", "AccessBaned") while this request
        // was in flight or with its reply; the user is being logged out.
        SessionEnded = 1,
        // The parameters cannot be sent (not a dictionary, not JSON, or a GET/DELETE
        // parameter that is no text or number); nothing was sent.
        InvalidParameters = 2,
        // The URL is no http or https URL; nothing was sent.
        InvalidURL = 3,
        // A write of a note, an item or a folder (QXLanePaths) asked for with post, put or
        // del: it leaves only in its record's lane (QXRecordRequest::send); nothing was sent.
        OutsideItsLane = 4,
    };
    // User-information key of a SessionEnded error: the reply's "code".
    static constexpr const char* kReplyCodeKey = "QXReplyCode";

    static constexpr double kTimeoutInterval = 20.0;
    // The largest reply read (the full download of a large account runs to tens of MiB); a
    // larger one fails like an unreadable reply.
    static constexpr std::size_t kMaxReplyBytes = 256u * 1024u * 1024u;
    // Fewer bytes a second than this over kLowSpeedTime seconds end a request as timed out.
    static constexpr double kLowSpeedLimit = 1024;
    static constexpr double kLowSpeedTime = 30;
    static constexpr std::size_t kNonceLength = 64;

    // The reply's small members read from its file (a reply too large to hold, read where it
    // lies): none, with error set, when the reply cannot be read.
    using ReadReplyFile = std::function<std::optional<qx::Value>(
        const std::shared_ptr<QXReplyFile>& file, qx::Error& error)>;

    // The verbs. paraments: nil or a dictionary; headers: extra header fields (string values;
    // numbers are sent as their text). A write to a record's path fails with OutsideItsLane.
    static void get(const std::string& urlString, const qx::Value& paraments,
                    const qx::Dictionary& headers, bool isSing, SuccessBlock successBlock,
                    FailureBlock failureBlock);
    static void post(const std::string& urlString, const qx::Value& paraments,
                     const qx::Dictionary& headers, bool isSing, SuccessBlock successBlock,
                     FailureBlock failureBlock);
    static void put(const std::string& urlString, const qx::Value& paraments,
                    const qx::Dictionary& headers, bool isSing, SuccessBlock successBlock,
                    FailureBlock failureBlock);
    static void del(const std::string& urlString, const qx::Value& paraments,
                    const qx::Dictionary& headers, bool isSing, SuccessBlock successBlock,
                    FailureBlock failureBlock);

    // A GET, signed as get() signs it, whose reply body goes to a file instead of memory (a
    // download task): for replies that grow with the account. A 2xx reply's file is read by
    // `read` on a background queue while the request still counts as in flight (a logout
    // meanwhile ends it as any other); what it answers is screened as a reply ("SessionExpired"
    // and "AccessBaned" end the session) and given to success. Any other status fails as
    // get() fails, its body (the first kMaxErrorBodyBytes) read into the error. The file is
    // held open, its name removed: it goes with the last holder of `file`, whatever the
    // outcome. A reply past kMaxDownloadBytes (announced or written) fails with
    // NSURLErrorDomain -1103.
    //
    // `progress`, when given, hears the body's bytes as they are written: the count so far and
    // the length the reply is expected to reach (its Content-Length; for a reply streamed
    // without one, the server's kExpectedLengthHeader; else -1). It runs in order on the
    // session's delegate queue, once per piece written: a caller coalesces before it posts.
    using DownloadProgress = std::function<void(std::int64_t received, std::int64_t expected)>;
    static void getToFile(const std::string& urlString, bool isSing, ReadReplyFile read,
                          SuccessBlock successBlock, FailureBlock failureBlock,
                          DownloadProgress progress = {});
    // The head field in which the notes server announces the length a streamed reply (the
    // full download) is expected to reach: an estimate, the reply may run past it.
    static constexpr const char* kExpectedLengthHeader = "X-Expected-Length";
    // The largest reply getToFile writes to disk (the account's full download holds about
    // 360 bytes a record: nearly three million records).
    static constexpr std::size_t kMaxDownloadBytes = std::size_t(1) << 30;
    static constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;
    // Changes the largest reply getToFile writes (tests of the bound); answers the previous.
    static std::size_t setMaxDownloadBytes(std::size_t bytes);

    // The header fields to send: the caller's, then (signed) "Signature", "Timestamp", "Nonce"
    // and "SessionId" (the caller's own "SessionId" when given, else the stored account's,
    // else none), then "DeviceId", "DeviceName", "OS", "UserAgent". A field the layer sets
    // replaces a caller's field of the same name (compared without regard to case). The
    // parameters are signed as a body (their compact JSON text when they have an entry).
    static qx::Dictionary sing(bool isSing, const qx::Dictionary& headers,
                               const qx::Value& paraments, const std::string& urlString);
    // URL + session (when not empty) + time stamp + nonce + the parameters' JSON text (when
    // they have at least one entry).
    static std::string signStr(const qx::Value& paraments, const std::string& url,
                               const std::string& session_id, const std::string& timeStamp,
                               const std::string& nonce);
    // length random letters, each one of "a" to "y" with equal chance.
    static std::string randomString(std::int64_t length);

    // The forced logout, on the main thread: unless one is under way, ends every request in
    // flight (failure: SessionEnded), removes the stored account, and shows one critical alert
    // with message and the button "确定"; when it ends, every window closes, the login window
    // opens and the next forced logout may alert again.
    static void processingRequestCode(const std::string& code, const std::string& message);
    static bool forcedLogoutInProgress();

    // Cancels every request in flight; each caller's failure runs with the cancelled error
    // (NSURLErrorDomain -999).
    static void cancelAllRequest();
    // Cancels the requests in flight with this method whose URL has the same path.
    static void cancelHttpRequestWithRequestType(const std::string& method,
                                                 const std::string& requestUrlString);

    // While the returned token lives, a forced logout leaves the stored account in place; the
    // account goes when the last token is released (unless another account was stored since).
    static std::shared_ptr<void> holdAccountRemoval();

    // Lets the requests in flight finish, and makes later requests open new connections (the
    // pooled ones are closed once idle): after the server address changed, and between tests.
    static void resetConnections();

    // Changes the largest reply read (tests of the bound); answers the previous bound.
    static std::size_t setMaxReplyBytes(std::size_t bytes);

    // Requests sent and not yet ended.
    static std::size_t requestsInFlight();
    // The session manager all requests go through.
    static std::shared_ptr<NetHTTPSessionManager> sessionManager();

    // What only the record requests hold: a write of a record, which the verbs refuse, is sent
    // with it from inside the record's lane (QXRecordRequest::send checked its turn). Signed.
    class LanePass {
        friend class QXRecordRequest;
        LanePass() = default;
    };
    static void sendInLane(LanePass, const char* method, const std::string& urlString,
                           const qx::Value& paraments, SuccessBlock successBlock,
                           FailureBlock failureBlock);

private:
    // A write (post, put, del) unless it is one of a record's (OutsideItsLane).
    static void write(const char* method, const std::string& urlString, const qx::Value& paraments,
                      const qx::Dictionary& headers, bool isSing, SuccessBlock successBlock,
                      FailureBlock failureBlock);
    using MakeTask = std::function<std::shared_ptr<qx::URLSessionTask>(
        NetHTTPSessionManager& manager, qx::URLRequest request, std::uint64_t identifier)>;
    static void send(const char* method, const std::string& urlString, const qx::Value& paraments,
                     const qx::Dictionary& headers, bool isSing, SuccessBlock successBlock,
                     FailureBlock failureBlock);
    // The same with the task made by makeTask (a data task: send above).
    static void send(const char* method, const std::string& urlString, const qx::Value& paraments,
                     const qx::Dictionary& headers, bool isSing, SuccessBlock successBlock,
                     FailureBlock failureBlock, MakeTask makeTask);
    // Ends the request `identifier` with its reply or error, screening the reply's code.
    static void complete(std::uint64_t identifier, const qx::Value& reply,
                         const std::optional<qx::Error>& error);
};
