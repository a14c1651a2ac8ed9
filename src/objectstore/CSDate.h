#pragma once
#include "platform/foundation/Date.h"

#include <optional>
#include <string>

// Request dates of the object-storage client: the RFC 1123 text ("EEE, dd MMM yyyy HH:mm:ss z",
// GMT, en_US) and the process-wide clock skew between this machine and the service, which the
// networking session learns from a "RequestTimeTooSkewed" reply.
struct CSDate {
    // Stores the skew (seconds, local time minus service time) under the process-wide lock.
    static void cs_setClockSkew(double seconds);
    static double cs_clockSkew();
    // The current time (the platform's replaceable wall clock) minus the stored skew.
    static qx::Date cs_clockSkewFixedDate();
    static std::string cs_asStringValue(qx::Date date);
    // None when the text is not in the request-date form.
    static std::optional<qx::Date> cs_dateFromString(const std::string& text);
};
