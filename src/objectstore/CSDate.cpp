#include "objectstore/CSDate.h"

#include "platform/foundation/DateFormatter.h"

#include <mutex>

namespace {
std::mutex gSkewMutex;
double gSkew = 0;

const char* const kRequestDatePattern = "EEE, dd MMM yyyy HH:mm:ss z";
} // namespace

void CSDate::cs_setClockSkew(double seconds) {
    std::lock_guard lock(gSkewMutex);
    gSkew = seconds;
}

double CSDate::cs_clockSkew() {
    std::lock_guard lock(gSkewMutex);
    return gSkew;
}

qx::Date CSDate::cs_clockSkewFixedDate() {
    return qx::Date::now().addingTimeInterval(-cs_clockSkew());
}

std::string CSDate::cs_asStringValue(qx::Date date) {
    // One formatter per thread: making one costs more than the request it dates (every request
    // is dated twice), and formatters are not shared across threads.
    thread_local const qx::DateFormatter formatter(kRequestDatePattern, "en_US", "GMT");
    return formatter.stringFromDate(date);
}

std::optional<qx::Date> CSDate::cs_dateFromString(const std::string& text) {
    qx::DateFormatter formatter(kRequestDatePattern, "en_US", "GMT");
    return formatter.dateFromString(text);
}
