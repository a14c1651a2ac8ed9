#pragma once
#include "platform/foundation/Date.h"
#include "platform/foundation/Object.h"

#include <cstdint>
#include <string>

namespace qx {

// What the session measured for one task, reported once when the task ends. The phase times
// are seconds from the start of the last request of the task (the one after any redirects) to
// the end of that phase, as libcurl measures them; a phase that did not happen (no TLS, a
// reused connection) reads 0.
class URLSessionTaskMetrics : public Object {
public:
    Date taskIntervalStart;
    double taskIntervalDuration = 0; // seconds from the first resume to completion
    std::int64_t redirectCount = 0;

    double totalTime = 0;
    double nameLookupTime = 0;
    double connectTime = 0;
    double appConnectTime = 0; // TLS handshake done
    double preTransferTime = 0;
    double startTransferTime = 0; // first response byte

    std::string className() const override { return "NSURLSessionTaskMetrics"; }
};

} // namespace qx
