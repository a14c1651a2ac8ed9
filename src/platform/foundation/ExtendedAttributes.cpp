/*
 * Reads, lists, writes and removes extended attributes through the Linux xattr calls, choosing the
 * link or target variant by traverseLink. Reads ask for the size first and then fetch, and start
 * again if the data grew in between. Failures are turned into an Error from errno, to which the
 * calls that concern one attribute add its name.
 */
#include "platform/foundation/ExtendedAttributes.h"

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

namespace qx {

namespace {

constexpr const char* kPOSIXDomain = "NSPOSIXErrorDomain";

// The function name passed in is the plain one even when the "l" variant ran; ":traverseLink"
// tells the two apart.
Error attributeError(int code, const char* function, const std::string& path, bool traverseLink) {
    Dictionary info;
    info.set("error", std::string(std::strerror(code)));
    info.set("function", function);
    info.set(":path", path);
    info.set(":traverseLink", traverseLink);
    return Error(kPOSIXDomain, code, std::move(info));
}

// With size 0 the kernel writes nothing and returns the number of bytes needed; names() relies on
// this for its first call.
ssize_t listNames(const std::string& path, bool traverseLink, char* buffer, std::size_t size) {
    return traverseLink ? ::listxattr(path.c_str(), buffer, size)
                        : ::llistxattr(path.c_str(), buffer, size);
}

ssize_t readValue(const std::string& path, const std::string& name, bool traverseLink, void* buffer,
                  std::size_t size) {
    return traverseLink ? ::getxattr(path.c_str(), name.c_str(), buffer, size)
                        : ::lgetxattr(path.c_str(), name.c_str(), buffer, size);
}

} // namespace

std::optional<std::vector<std::string>> ExtendedAttributes::names(const std::string& path,
                                                                  bool traverseLink, Error* error) {
    // The list may grow between the size query and the read: retry on ERANGE.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = listNames(path, traverseLink, nullptr, 0);
        if (size < 0) break;
        // Returns early because a second call with a zero-sized buffer would be another size
        // query, not a read.
        if (size == 0) return std::vector<std::string>{};
        std::string buffer(static_cast<std::size_t>(size), '\0');
        ssize_t read = listNames(path, traverseLink, buffer.data(), buffer.size());
        // ERANGE means the list outgrew the buffer, so the size is asked for again. After four
        // such attempts the ERANGE itself is reported.
        if (read < 0 && errno == ERANGE) continue;
        if (read < 0) break;
        std::vector<std::string> result;
        std::size_t start = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(read); ++i) {
            // The kernel returns the names one after another, each ended by a NUL. For "user.a"
            // and "user.bc" read is 15: the NUL at 6 yields the first name and moves start to 7,
            // and the NUL at 14 yields the second.
            if (buffer[i] != '\0') continue;
            if (i > start) result.push_back(buffer.substr(start, i - start));
            start = i + 1;
        }
        return result;
    }
    setError(error, attributeError(errno, "listxattr", path, traverseLink));
    return std::nullopt;
}

// False means either that the attribute is absent or that listing failed. Only a failure writes to
// error, so a caller who must tell them apart passes one in.
bool ExtendedAttributes::has(const std::string& name, const std::string& path, bool traverseLink,
                             Error* error) {
    auto list = names(path, traverseLink, error);
    if (!list) return false;
    for (const auto& each : *list)
        if (each == name) return true;
    return false;
}

std::optional<Data> ExtendedAttributes::value(const std::string& name, const std::string& path,
                                              bool traverseLink, Error* error) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = readValue(path, name, traverseLink, nullptr, 0);
        if (size < 0) break;
        Data bytes(static_cast<std::size_t>(size));
        ssize_t read = readValue(path, name, traverseLink, bytes.data(), bytes.size());
        if (read < 0 && errno == ERANGE) continue;
        if (read < 0) break;
        // The value may have shrunk since the size query; without this the result would end in
        // leftover zero bytes.
        bytes.resize(static_cast<std::size_t>(read));
        return bytes;
    }
    Error failure = attributeError(errno, "getxattr", path, traverseLink);
    failure.userInfo.set(":name", name);
    setError(error, std::move(failure));
    return std::nullopt;
}

bool ExtendedAttributes::set(const std::string& name, const Data& value, const std::string& path,
                             bool traverseLink, bool overwrite, Error* error) {
    // Flags of 0 create or replace. XATTR_CREATE makes the kernel refuse an existing attribute
    // with EEXIST, so check and write are one step.
    int flags = overwrite ? 0 : XATTR_CREATE;
    int result = traverseLink
                     ? ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), flags)
                     : ::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), flags);
    if (result == 0) return true;
    Error failure = attributeError(errno, "setxattr", path, traverseLink);
    failure.userInfo.set(":name", name);
    failure.userInfo.set(":value.length", static_cast<std::uint64_t>(value.size()));
    failure.userInfo.set(":overwrite", overwrite);
    setError(error, std::move(failure));
    return false;
}

// Removing an attribute that does not exist counts as a failure, with ENODATA as the code.
bool ExtendedAttributes::remove(const std::string& name, const std::string& path, bool traverseLink,
                                Error* error) {
    int result = traverseLink ? ::removexattr(path.c_str(), name.c_str())
                              : ::lremovexattr(path.c_str(), name.c_str());
    if (result == 0) return true;
    Error failure = attributeError(errno, "removexattr", path, traverseLink);
    failure.userInfo.set(":name", name);
    setError(error, std::move(failure));
    return false;
}

} // namespace qx
