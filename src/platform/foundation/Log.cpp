/*
 * Lines go to stderr or to an installed sink, both chosen under one mutex that also guards
 * replacing the sink. Formatted messages are first built as a string and then take the same route.
 */
#include "platform/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <vector>

namespace qx {

namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
Log::Sink& sink() {
    static Log::Sink s;
    return s;
}
} // namespace

void Log::write(std::string_view line) {
    Sink current;
    {
        std::lock_guard lock(logMutex());
        current = sink();
        if (!current) {
            std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
            std::cerr << '\n';
            return;
        }
    }
    // Called on a copy and outside the lock, so a sink may log or call setSink without
    // deadlocking.
    current(std::string(line));
}

void Log::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // Measuring uses up an argument list, so the second pass needs its own.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    va_end(args);
    write(text);
}

Log::Sink Log::setSink(Sink s) {
    std::lock_guard lock(logMutex());
    Sink old = std::move(sink());
    sink() = std::move(s);
    return old;
}

} // namespace qx
