#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qx {
class URLSessionTask;
}

// The requests of the signed layer that have been sent and not yet ended. Whoever takes an
// entry out ends it: the reply handler, or a cancel (a logout, cancelAllRequest), which also
// cancels its task. So exactly one callback runs for each request.
//
// Each request names the account it was made under (QXAccountRequests) and the session it
// carries. A logout ends the leaving account's requests and refuses the ones that would carry
// its session afterwards (a push on another queue that read the account just before it went),
// in one step under the registry's lock, so none slips between. Requests that carry no session
// (a sign-in) are never refused.
class QXRequestsInFlight {
public:
    struct Entry {
        std::uint64_t identifier = 0;
        // The session of the account stored when the request was made ("" when none).
        std::string account;
        // The session the request carries ("SessionId"; "" when none).
        std::string session;
        // A signed request that carried no session (nobody was signed in when it was signed).
        bool signedWithoutSession = false;
        std::string method;
        std::string path; // the URL's path, for cancelHttpRequestWithRequestType
        std::function<void(const qx::Value&)> success;
        std::function<void(const qx::Error&)> failure;
        std::shared_ptr<qx::URLSessionTask> task;
    };

    static QXRequestsInFlight& shared();

    // Registers a request before it is sent; answers its identifier, or 0 (nothing registered:
    // the request must not be sent) when a logout has ended the session it carries.
    std::uint64_t add(std::shared_ptr<Entry> entry);
    // Attaches the task once made; false (and the task cancelled) when the entry has already
    // been ended meanwhile.
    bool attachTask(std::uint64_t identifier, const std::shared_ptr<qx::URLSessionTask>& task);
    // Takes one entry out; none when it was already ended.
    std::shared_ptr<Entry> take(std::uint64_t identifier);
    // Takes out every entry (that matches), cancelling their tasks.
    std::vector<std::shared_ptr<Entry>>
    takeAll(const std::function<bool(const Entry&)>& matches = nullptr);
    // Ends the matching requests: takes them out, cancels their tasks and runs each failure
    // with error on the main thread (at once when called there), then hides the HUD.
    void endAll(const qx::Error& error, const std::function<bool(const Entry&)>& matches = nullptr);
    // Ends the requests made under `account` or carrying it as endAll does, and refuses every
    // request carrying it from now on (until reopen).
    void endAccount(const std::string& account, const qx::Error& error);
    bool hasEnded(const std::string& account) const;
    // A sign-in stored the session again.
    void reopen(const std::string& account);
    std::size_t count() const;

private:
    mutable std::mutex mutex_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::shared_ptr<Entry>> entries_;
    std::set<std::string> endedAccounts_;
};
