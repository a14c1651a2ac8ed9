#pragma once
#include <cstdint>
#include <functional>
#include <string>

// Severity flags of the client's log statements.
enum CSLogFlag : std::uint64_t {
    CSLogFlagError = 1,
    CSLogFlagWarning = 2,
    CSLogFlagDebug = 8,
    CSLogFlagVerbose = 16,
};

// The switch of the client's own logging. It starts off and nothing in the application turns it
// on, so every log statement of the client is skipped: the CSLog... macros below test the
// switch first and do not even build their text while it is off.
class CSLog {
public:
    // Turns logging on, but only when the home folder's file system has at least 5 MiB free:
    // the registered loggers are replaced by the console logger and a new file logger.
    static void enableLog();
    // The free-space test enableLog asks (tests replace it; empty restores the real one).
    static void setFreeSpaceTest(std::function<bool()> test);
    // Turns logging off.
    static void disableLog();
    static bool isLogEnable();

    // Hands one statement ("[Error]: text" and so on) to the logging dispatcher: errors before
    // returning, the rest asynchronously. Called by the macros only while the switch is on.
    static void write(CSLogFlag flag, const std::string& text, const char* file = "",
                      const char* function = "", std::uint64_t line = 0);
};

// The object's address as "%p" writes it, for the description texts of the client's records.
std::string cs_addressText(const void* object);

#define CS_LOG_STATEMENT(flag, text)                                                               \
    do {                                                                                           \
        if (CSLog::isLogEnable()) CSLog::write(flag, (text), __FILE__, __func__, __LINE__);        \
    } while (0)
#define CSLogError(text) CS_LOG_STATEMENT(CSLogFlagError, text)
#define CSLogWarn(text) CS_LOG_STATEMENT(CSLogFlagWarning, text)
#define CSLogDebug(text) CS_LOG_STATEMENT(CSLogFlagDebug, text)
#define CSLogVerbose(text) CS_LOG_STATEMENT(CSLogFlagVerbose, text)
