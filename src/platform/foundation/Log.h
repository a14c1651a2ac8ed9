#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace qx {

// The platform log: libraries write their diagnostics here (stderr by default). Tests may
// install a sink to look at what was logged.
class Log {
public:
    using Sink = std::function<void(const std::string& line)>;
    static void write(std::string_view line);
    // printf-style convenience.
    static void format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    // Replaces the sink; an empty sink restores stderr. Returns the previous sink.
    static Sink setSink(Sink sink);
};

} // namespace qx
