#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <optional>
#include <string>
#include <vector>

namespace qx {

// A file's extended attributes (Linux xattr; user attributes need the "user." prefix). Every
// failed call fills the error, when asked for, with the POSIX error domain, errno as the code
// and the user information "error" (the system's text), "function" (the failing call), ":path",
// ":traverseLink" and, where the call has them, ":name", ":value.length" and ":overwrite".
// traverseLink false works on a symbolic link itself rather than on its target.
class ExtendedAttributes {
public:
    static std::optional<std::vector<std::string>> names(const std::string& path, bool traverseLink,
                                                         Error* error = nullptr);
    static bool has(const std::string& name, const std::string& path, bool traverseLink,
                    Error* error = nullptr);
    static std::optional<Data> value(const std::string& name, const std::string& path,
                                     bool traverseLink, Error* error = nullptr);
    // overwrite false fails when the attribute exists already.
    static bool set(const std::string& name, const Data& value, const std::string& path,
                    bool traverseLink, bool overwrite, Error* error = nullptr);
    static bool remove(const std::string& name, const std::string& path, bool traverseLink,
                       Error* error = nullptr);
};

} // namespace qx
