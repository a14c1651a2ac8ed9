#pragma once
#include "ListenerShutdown.h"
// The store's inside, shared by the server and the operation files (not installed).
#include "ObjectStoreServer.h"
#include "PartHooks.h"
#include "StoreDatabase.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qx::server {

inline constexpr const char* kAuthorizationHost = "sts.localhost";

// Ends every open connection to the store's port (StoreDispatch.cpp): a stopping store does not
// wait for idle keep-alive connections of clients that still live.
void closeAllConnections(int localPort);

struct ObjectStoreServer::Impl {
    struct Credential {
        std::string secret;
        std::string token; // empty: permanent credentials
        std::optional<std::chrono::system_clock::time_point> expiration;
    };

    ObjectStoreOptions options;
    StoreDatabase db;
    std::filesystem::path bodiesDir, partsDir, spoolDir;
    std::unique_ptr<httplib::Server> http;
    ListenerShutdown listener;
    std::thread thread;
    int port = 0;
    bool tls = false;
    bool started = false;

    mutable std::mutex mutex; // guards everything below
    std::map<std::string, Credential> credentials;
    std::map<std::string, std::string> boundDomains; // lower-case host -> bucket
    Clock clock;
    std::chrono::seconds clockOffset{0};
    int listPartsPageSize = 1000;
    std::chrono::seconds issuedTokenLifetime{3600};
    std::vector<StoreRequest> recorded;
    std::size_t recordBodyLimit = 1024 * 1024;
    std::uint64_t sequence = 0;
    std::function<void(const StoreRequest&)> requestObserver;
    std::function<void(const StoreRequest&)> stallObserver;
    std::function<void(const StoreRequest&, StoreReply&)> replyRewriter;
    std::deque<StoreFault> faults;
    std::condition_variable stallReleased;
    std::uint64_t stallGeneration = 0;
    bool stopping = false;

    // The largest body an upload (put, append, part) may carry.
    std::atomic<std::uint64_t> maxObjectBytes{kDefaultMaxObjectBytes};
    PartHooks partHooks; // test hooks of part uploads (locks itself)

    std::mutex appendMutex; // one append (check position, write, update) at a time

    std::chrono::system_clock::time_point now() const;
    std::optional<StoreFault> takeFault(const std::string& method);
    std::optional<Credential> credential(const std::string& accessKeyId) const;
    std::filesystem::path bodyPath(std::int64_t id) const;
    std::filesystem::path partPath(std::int64_t id) const;
    std::string endpoint(const std::string& host) const;

    // Tells the stall observer, then waits until releaseStalls() or stop().
    void holdStall(const StoreRequest& record);
    void handle(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* reader);
};

} // namespace qx::server
