/*
 * Turns user-defaults entries into base addresses that endpoint paths can be appended to directly.
 * Writing and reading go through the same normalizedAddress check, so a value changed outside the
 * setters is checked again when it is read. Nothing is cached here: each getter reads the defaults
 * anew, and a new setting applies from the next call.
 */
#include "sync/QXServerAddress.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/URL.h"
#include "sync/QXQueryString.h"

using namespace qx;

namespace {

// An unset key gives the fallback silently. A value that is not a string, or a string that fails
// the check, gives it too but is logged, on each read, since the stored value is left in place.
std::string addressForKey(const char* key, const char* fallback) {
    Value stored = UserDefaults::objectForKey(key);
    if (stored.isNil()) return fallback;
    Error error;
    auto address = stored.string() ? QXServerAddress::normalizedAddress(*stored.string(), &error)
                                   : std::nullopt;
    if (address) return *address;
    Log::write(std::string("qxnotes: the user default \"") + key +
               "\" is no http or https address; using " + fallback);
    return fallback;
}

// Stores the normalized text, not the caller's. The error code tells the two failures apart: 1 for
// an unacceptable address, 2 when saving failed.
bool storeAddress(const char* key, std::string_view address, Error* error) {
    auto normalized = QXServerAddress::normalizedAddress(address, error);
    if (!normalized) return false;
    if (!UserDefaults::setObject(Value(*normalized), key)) {
        setError(error, Error::withDescription(QXServerAddress::kErrorDomain, 2,
                                               "The setting could not be saved."));
        return false;
    }
    return true;
}

} // namespace

std::optional<std::string> QXServerAddress::normalizedAddress(std::string_view address,
                                                              Error* error) {
    std::string text(address);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    auto url = URL::parse(text);
    bool acceptable = url && (url->scheme() == "http" || url->scheme() == "https") &&
                      !url->host().empty() && !url->query() && !url->fragment() &&
                      text.find_first_of(" \t\r\n") == std::string::npos;
    if (!acceptable) {
        setError(error,
                 Error::withDescription(kErrorDomain, 1,
                                        "The server address must be an http or https address "
                                        "without a query: \"" +
                                            std::string(address) + "\"."));
        return std::nullopt;
    }
    return text;
}

std::string QXServerAddress::NotesServerBaseURL() {
    return addressForKey(kNotesServerBaseURLKey, kDefaultNotesServerBaseURL);
}

std::string QXServerAddress::storeLookupBaseURL() {
    return addressForKey(kStoreLookupURLKey, kDefaultStoreLookupURL);
}

std::string QXServerAddress::webSiteBaseURL() {
    // The fallback here is the configured notes server, not a constant, so the unset key is
    // handled before addressForKey: the web pages then follow a changed server address.
    if (UserDefaults::objectForKey(kWebSiteBaseURLKey).isNil()) return NotesServerBaseURL();
    return addressForKey(kWebSiteBaseURLKey, kDefaultNotesServerBaseURL);
}

std::string QXServerAddress::storeLookupURL() {
    return QXQueryString::urlWithQuery(storeLookupBaseURL() + "/lookup",
                                       {{"id", kStoreIdentifier}});
}

bool QXServerAddress::setNotesServerBaseURL(std::string_view address, Error* error) {
    return storeAddress(kNotesServerBaseURLKey, address, error);
}

bool QXServerAddress::setStoreLookupBaseURL(std::string_view address, Error* error) {
    return storeAddress(kStoreLookupURLKey, address, error);
}
