#pragma once
#include "sync/QXRequestsInFlight.h"

#include <memory>
#include <string>

// The forced logout of the signed layer (QXHttpsRequest::processingRequestCode): one alert at a
// time, the stored account removed once the callers holding it have let go. Main thread only,
// except the holds, which may be released on any thread.
class QXForcedLogout {
public:
    static void run(const std::string& code, const std::string& message);
    // Whether a session reply ("SessionExpired", "AccessBaned") to this request logs out the
    // account signed in now: only when the request was made under it. A late reply to a
    // request of an account that already left (another may have signed in since), or to a
    // signed request that carried no session (nobody was signed in), ends that request alone.
    static bool endsSignedInSession(const QXRequestsInFlight::Entry& request);
    static bool inProgress();
    static std::shared_ptr<void> holdAccountRemoval();
    // Removes the stored account now, or when the last hold is released.
    static void removeAccountWhenFree();
};
