#pragma once
#include "ApiError.h"
#include "ListenerShutdown.h"
// The inside of NotesServer: the HTTP server, the route table, the shared state and the test
// hooks' bookkeeping.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "BodyBudget.h"
#include "ConnectionHub.h"
#include "FullDownload.h"
#include "HubServer.h"
#include "NotesServer.h"
#include "RequestContext.h"
#include "ServerState.h"
#include "SignatureCheck.h"

namespace qx::server {

class NotesServer::Impl {
public:
    explicit Impl(NotesServerOptions opts)
        : options(std::move(opts)),
          signatures(options.signatureWindowSeconds, options.noncesPerAccount, options.noncesKept),
          bodyBudget(options.maxBodyBytesInFlight) {
        try {
            state = std::make_unique<ServerState>(options, clock);
        } catch (const std::exception& e) {
            error = e.what();
        }
        fullDownloadSource.state = state.get();
        fullDownloadSource.dbMutex = &dbMutex;
        fullDownloadSource.budget = &bodyBudget;
        fullDownloadSource.busyWait = options.busyWait;
        // A slice is small beside the budget, so that many downloads at once each find room.
        fullDownloadSource.sliceBytes =
            std::clamp<std::size_t>(options.maxBodyBytesInFlight / 16, 16 * 1024, 512 * 1024);
        addAccountRoutes(router);
        addInfoRoutes(router);
        addNoteRoutes(router);
        addChunkRoutes(router);
        addFolderRoutes(router);
        addTeamRoutes(router);
        addShareRoutes(router);
        addDeviceRoutes(router);
    }

    bool start();
    void stop();
    // `body`: the request body as read within the limit.
    void handle(const httplib::Request& req, const std::string& body, httplib::Response& res);
    // `replyShare`: the budget's part the reply's records take (pulls), kept until it is out.
    // `streamed`: receives a reply written as it is read (the full download), whose other
    // members the answer carries; without it such a route fails.
    // `refusal` (a test hook's refusal in words of a create): answered in place of the
    // endpoint's work, after the temporary id was looked up (a repeat of a create taken is
    // answered as the repeat is, as the endpoint's own refusals are).
    nlohmann::json process(const httplib::Request& req, const std::string& body,
                           BodyBudget::Share* replyShare = nullptr,
                           std::shared_ptr<FullDownload>* streamed = nullptr,
                           const ApiError* refusal = nullptr);
    // The page a share link opens (HTML); `password` as typed into its form, if it was.
    void answerSharePage(const httplib::Request& req, const std::optional<std::string>& password,
                         httplib::Response& res);
    // Waits up to busyWait for `bytes` in `share` for a share page; false at once when as many
    // pages as allowed wait already.
    bool waitForPageRoom(BodyBudget::Share& share, std::size_t bytes);
    nlohmann::json runRoute(const Route& route, RequestContext& ctx, const ApiError* refusal);
    // Answers a reply written as it is read, slice by slice. `holdAfter` (a test hook) runs
    // once, after the piece that takes the body to `holdAfterBytes` or past has been written.
    static void answerStreamed(httplib::Response& res, std::shared_ptr<FullDownload> streamed,
                               std::function<void()> holdAfter = {},
                               std::size_t holdAfterBytes = 0);
    // The same read whole into one document, with its other `members` (serveDirect).
    static nlohmann::json readWhole(FullDownload& download, nlohmann::json members);
    // Remembers a signed request's nonce once its session is accepted; throws the refusal of a
    // replay, or of a full store.
    void rememberNonce(const std::string& nonce, const RequestContext& ctx);
    // The path's fault, if any; `releasesSeen` gets the release count at its arrival.
    // Counts the request (and the session it carries) and answers the path's fault.
    PathFault takeFault(const httplib::Request& req, const std::string& body,
                        unsigned& releasesSeen);
    static int seedLocked(ServerState& state, const KindInfo& info, const std::string& userId,
                          const nlohmann::json& records);
    // Holds a reply for `delay`, or until a release later than `releasesSeen`: a release that
    // comes while the request is still being processed ends its hold too.
    // `body` is what the request carried (heldRequests()).
    void holdFor(std::chrono::milliseconds delay, unsigned releasesSeen, const std::string& body);

    NotesServerOptions options;
    ServerClock clock;
    std::unique_ptr<ServerState> state;
    Router router;
    SignatureCheck signatures;
    BodyBudget bodyBudget;
    std::atomic<int> sharePagesWaiting{0}; // for room in bodyBudget
    FullDownloadSource fullDownloadSource;
    HubServer http;
    std::unique_ptr<ConnectionHub> hub;
    ListenerShutdown listener;
    std::thread thread;
    int port = -1;
    std::string error;
    bool running = false;
    bool stopped = false;

    // Serialises every use of the database: one writer, time stamps in commit order.
    std::mutex dbMutex;

    std::mutex hookMutex;
    std::condition_variable stopSignal;
    mutable std::condition_variable holdSignal; // a hold has begun
    bool stopping = false;
    unsigned releases = 0;           // raised by releaseHeldReplies(): the holds in progress end
    int holding = 0;                 // replies in holdFor() now
    int holdTurns = 0;               // turns given to holds so far
    std::map<int, std::string> held; // the body of each request in holdFor() now, by turn
    std::set<int> releasedTurns;     // holds ended one by one (releaseHeldReply)
    std::map<std::string, PathFault> faults;
    // Faults armed for a text a request carries (setFaultCarrying), in the order armed.
    std::vector<std::pair<std::string, PathFault>> textFaults;
    std::map<std::string, int> counts;
    // "SessionId" of each request, the first kSessionsRecorded of a path.
    static constexpr std::size_t kSessionsRecorded = 10'000;
    std::map<std::string, std::vector<std::string>> sessions;
    std::map<std::string, std::pair<std::string, ReplyCorruption>> corruptions;
};

} // namespace qx::server
