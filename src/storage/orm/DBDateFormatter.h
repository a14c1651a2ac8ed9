#pragma once
#include "platform/foundation/DateFormatter.h"

#include <string>

// The date formatter of the database layer: a fixed format in the locale "en_US_POSIX", the
// Gregorian calendar and the process's local time zone, whatever the user's settings. One
// instance serves every thread (each conversion holds the formatter's lock).
class DBDateFormatter : public qx::DateFormatter {
public:
    explicit DBDateFormatter(std::string format = "yyyy-MM-dd HH:mm:ss")
        : qx::DateFormatter(std::move(format), "en_US_POSIX") {}
};
