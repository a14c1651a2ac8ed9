#pragma once
#include <memory>
#include <string>

// The forced logout of the signed layer (QXHttpsRequest::processingRequestCode): one alert at a
// time, the stored account removed once the callers holding it have let go. Main thread only,
// except the holds, which may be released on any thread.
class QXForcedLogout {
public:
    static void run(const std::string& code, const std::string& message);
    static bool inProgress();
    static std::shared_ptr<void> holdAccountRemoval();
    // Removes the stored account now, or when the last hold is released.
    static void removeAccountWhenFree();
};
