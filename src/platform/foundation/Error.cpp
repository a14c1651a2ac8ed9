/*
 * Builds errors and their texts. A description given by the caller is stored in the user
 * information, where localizedDescription() looks first.
 */
#include "platform/foundation/Error.h"

namespace qx {

Error::Error(std::string d, std::int64_t c, Dictionary info)
    : domain(std::move(d)), code(c), userInfo(std::move(info)) {}

Error Error::withDescription(std::string domain, std::int64_t code, std::string description) {
    return Error(std::move(domain), code,
                 Dictionary{{kLocalizedDescriptionKey, Value(std::move(description))}});
}

std::string Error::localizedDescription() const {
    // A missing key and a value that is not a string both lead to the generic sentence, such as
    // "(NSPOSIXErrorDomain error 2.)" at its end.
    if (const std::string* s = userInfo.get(kLocalizedDescriptionKey).string()) return *s;
    return "The operation couldn\u2019t be completed. (" + domain + " error " +
           std::to_string(code) + ".)";
}

std::string Error::description() const {
    return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" +
           localizedDescription() + "\"";
}

} // namespace qx
