#pragma once

namespace qx {

// Posted on the default notification center by the application shell as it quits, before its
// windows close; observers finish short work synchronously (a cache trim).
inline constexpr const char* kApplicationWillTerminateNotification =
    "NSApplicationWillTerminateNotification";

} // namespace qx
