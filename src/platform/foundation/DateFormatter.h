#pragma once
#include "platform/foundation/Date.h"

#include <memory>
#include <optional>
#include <string>

namespace qx {

// Formats and parses dates with a fixed pattern ("yyyy-MM-dd HH:mm:ss"), locale and time zone,
// over ICU's SimpleDateFormat with the Gregorian calendar. One formatter may be shared by all
// threads: every conversion holds the formatter's mutex.
class DateFormatter {
public:
    // timeZone: an ICU/Olson zone name ("GMT", "Asia/Shanghai"), or none for the process's
    // local zone (taken from TZ or the system when the formatter is made).
    explicit DateFormatter(std::string pattern, std::string locale = "en_US_POSIX",
                           std::optional<std::string> timeZone = std::nullopt);
    virtual ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    const std::string& pattern() const { return pattern_; }
    const std::string& locale() const { return locale_; }
    // The zone's ICU identifier ("GMT", "Asia/Shanghai", ...).
    std::string timeZoneName() const;

    std::string stringFromDate(Date date) const;
    // The whole text must match the pattern; none otherwise.
    std::optional<Date> dateFromString(const std::string& text) const;

private:
    struct Impl;
    std::string pattern_;
    std::string locale_;
    std::unique_ptr<Impl> impl_;
};

} // namespace qx
