#pragma once
#include "platform/foundation/Error.h"

#include <optional>
#include <string>
#include <string_view>

// Where the notes server and the store's version lookup are: two user-defaults keys, each an
// http or https address without a trailing slash, with loopback defaults (the local server of
// the demo run). A stored value that is no such address is logged and the default used, so a
// damaged setting cannot send requests somewhere unexpected.
class QXServerAddress {
public:
    static constexpr const char* kNotesServerBaseURLKey = "NotesServerBaseURL";
    static constexpr const char* kStoreLookupURLKey = "StoreLookupURL";
    // The service's web site (user agreement, privacy policy, home page); by default the
    // notes server's own address, which serves those pages in the local set-up.
    static constexpr const char* kWebSiteBaseURLKey = "WebSiteBaseURL";
    static constexpr const char* kDefaultNotesServerBaseURL = "http://127.0.0.1:8421";
    static constexpr const char* kDefaultStoreLookupURL = "http://127.0.0.1:8421";
    // The application's identifier in the store (the lookup's "id").
    static constexpr const char* kStoreIdentifier = "1473783386";
    static constexpr const char* kErrorDomain = "QXServerAddressErrorDomain";

    // The notes server's API base address; every endpoint path is appended to it.
    static std::string NotesServerBaseURL();
    // The base address of the store's lookup service ("/lookup" is appended to it).
    static std::string storeLookupBaseURL();
    // The web site's base address; a page path ("/ios_yonghuxieyi.html") is appended to it.
    static std::string webSiteBaseURL();
    // The full lookup URL: base + "/lookup?id=" + the store identifier.
    static std::string storeLookupURL();

    // Store a new address (trailing slashes dropped); false with an error, and nothing
    // changed, for text that is no http or https address or carries a query or fragment.
    static bool setNotesServerBaseURL(std::string_view address, qx::Error* error = nullptr);
    static bool setStoreLookupBaseURL(std::string_view address, qx::Error* error = nullptr);

    // The address in its stored form, or none (with an error) when it is not acceptable.
    static std::optional<std::string> normalizedAddress(std::string_view address,
                                                        qx::Error* error = nullptr);
};
