/*
 * Prepares a message before an attempt by setting its "User-Agent" header or renewing its date.
 * The agent text has a fixed base, built once per process from the system and locale, and an
 * optional mark read from the configuration on each call. Both interceptors edit the message in
 * place and return a task that already holds a result, so neither stops a request.
 */
#include "objectstore/CSRequestInterceptor.h"

#include "objectstore/CSAllRequestNeededMessage.h"
#include "objectstore/CSClientConfiguration.h"
#include "objectstore/CSDate.h"
#include "objectstore/task/CSTask.h"

#include <sys/utsname.h>

#include <clocale>
#include <mutex>

namespace {
// The system's version text with its build: the kernel release and version, as uname gives them.
std::string systemVersionText() {
    utsname name{};
    if (uname(&name) != 0) return "Linux";
    return std::string(name.sysname) + " " + name.release + " (" + name.version + ")";
}

std::string localeIdentifier() {
    // The first variable that is set and not empty wins, in the order POSIX gives them for
    // messages.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (!value || !*value) continue;
        std::string id = value;
        // Cuts the encoding and modifier: "de_DE.UTF-8" becomes "de_DE". Without either,
        // find_first_of returns npos and the whole text stays. "C.UTF-8" becomes "C" and so ends
        // as "en_US".
        id = id.substr(0, id.find_first_of(".@"));
        return id == "C" || id == "POSIX" ? "en_US" : id;
    }
    return "en_US";
}

const std::string& baseUserAgent() {
    static std::once_flag once;
    static std::string base;
    // Interceptors may run on several threads, and call_once makes the others wait until the text
    // is complete. Later changes to the locale variables have no effect.
    std::call_once(once, [] {
        base = "cloudstore-sdk-mac/2.10.15(/OSX/" + systemVersionText() + "/" + localeIdentifier() +
               ")";
    });
    return base;
}
} // namespace

std::string CSUASettingInterceptor::getUserAgent(const std::optional<std::string>& mark) {
    if (mark) return baseUserAgent() + "/" + *mark;
    return baseUserAgent();
}

std::shared_ptr<CSTask>
CSUASettingInterceptor::interceptRequestMessage(CSAllRequestNeededMessage& message) {
    std::optional<std::string> mark;
    // The configuration is held weakly; once it is gone the header is still sent, just without a
    // mark.
    if (auto configuration = clientConfiguration.lock()) mark = configuration->userAgentMark;
    message.headerParams().set("User-Agent", getUserAgent(mark));
    return CSTask::taskWithResult(qx::Value());
}

std::shared_ptr<CSTask>
CSTimeSkewedFixingInterceptor::interceptRequestMessage(CSAllRequestNeededMessage& message) {
    // Changes only the message's date field. CSSignerInterceptor reads that field, so running this
    // after it would leave a signature over the old date.
    message.date = CSDate::cs_asStringValue(CSDate::cs_clockSkewFixedDate());
    return CSTask::taskWithResult(qx::Value());
}
