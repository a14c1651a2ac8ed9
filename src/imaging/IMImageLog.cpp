/*
 * Formats a message and writes it to the platform log behind a fixed prefix.
 */
#include "imaging/IMImageLog.h"

#include "platform/foundation/Log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace qx::imaging {

void IMLog(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut off.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    qx::Log::write(std::string("[com.trelwoven.IMImage:Default] ") + text);
}

} // namespace qx::imaging
