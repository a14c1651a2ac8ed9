#pragma once

namespace qx::imaging {

// The library's log channel (subsystem "com.trelwoven.IMImage", category "Default"): one
// line per message, printf-style, through the platform log.
void IMLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace qx::imaging
