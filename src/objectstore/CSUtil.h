#pragma once
#include "objectstore/CSFederationToken.h"
#include "objectstore/CSPartInfo.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The object-storage client's toolbox: encodings and digests, URL encoding and query strings,
// the subresource names of signatures, name rules, host tests, XML request bodies and media
// types. Class operations only; any thread may call them.
class CSUtil {
public:
    CSUtil() = delete;

    // --- digests and encodings (MD5 texts upper case, SHA-1 texts lower case) ---
    // Base64 of the HMAC-SHA1 of text under secret (28 characters).
    static std::string calBase64Sha1WithData(std::string_view text, std::string_view secret);
    // Base64 of exactly 20 bytes.
    static std::string calBase64WithData(const std::uint8_t* bytes20);
    // Base64 with a CR LF after every 64 output characters; none for a null pointer.
    static std::optional<std::string> base64ForData(const std::uint8_t* bytes, std::size_t length);
    // The "Content-MD5" value of bytes or of a file's content (none when it cannot be opened).
    static std::string base64Md5ForData(const qx::Data& data);
    static std::optional<std::string> base64Md5ForFilePath(const std::string& path);
    static std::optional<std::string> base64Md5ForFileURL(const std::string& fileURL);
    static qx::Data dataMD5(const qx::Data& data);
    static std::optional<qx::Data> fileMD5(const std::string& path);
    static std::string convertMd5Bytes2String(const std::uint8_t* bytes16);
    static std::string dataMD5String(const qx::Data& data);
    // None (and a warning) when nothing is at the path or it is a folder.
    static std::optional<std::string> fileMD5String(const std::string& path);
    static std::string sha1WithString(std::string_view text);
    static std::string sha1WithData(const qx::Data& data);
    static std::optional<std::string> sha1WithFilePath(const std::string& path);
    static std::optional<std::string> sha1WithDigest(const std::uint8_t* bytes20);
    // The CRC-64 of a file's content; none when it cannot be opened or read.
    static std::optional<std::uint64_t> crc64WithFilePath(const std::string& path);
    static std::uint64_t crc64ecma(std::uint64_t crc, const void* buffer, std::size_t length);
    // CRC-64 of block 1 followed by block 2, from their CRCs and the length of block 2.
    static std::uint64_t crc64ForCombineCRC1(std::uint64_t crc1, std::uint64_t crc2,
                                             std::uint64_t length2);

    // --- URLs, queries, signing ---
    // Percent-encodes every UTF-8 byte but letters, digits and "-._~"; "/" stays as it is.
    static std::string encodeURL(std::string_view text);
    static bool isSubresource(std::string_view name);
    // The sorted "name=value" (or bare name) texts of the subresource entries, joined by "&".
    static std::string populateSubresourceStringFromParameter(const qx::Dictionary& params);
    // Every entry, encoded, in the map's order, joined by "&".
    static std::string populateQueryStringFromParameter(const qx::Dictionary& params);
    // "CS <access key>:<signature>" under the token's key pair.
    static std::string sign(std::string_view text, const CSFederationToken& token);
    // The same under a plain key pair.
    static std::string sign(std::string_view text, std::string_view accessKey,
                            std::string_view secretKey);
    // The path without the user's home-folder path.
    static std::string getRelativePath(const std::string& path);

    // --- validation and hosts ---
    static bool validateBucketName(const std::optional<std::string>& name);
    static bool validateObjectKey(const std::optional<std::string>& key);
    // The lower-cased host ends with one of the service's two domain suffixes.
    static bool isCsOriginBucketHost(std::string_view host);
    static bool isIncludeCnameExcludeList(const std::vector<std::string>& list,
                                          std::string_view host);
    // The address to connect to: the HTTP DNS resolver's cached answer, else (and always while
    // a proxy is configured that "no_proxy" does not exempt the host from) the host itself.
    static std::string getIpByHost(const std::string& host);
    // The environment names a proxy (host and port) for the service's https URLs.
    static bool isNetworkDelegateState();
    static std::string buildNetWorkConnectedMsg();
    static std::string buildOperatorMsg() { return "Unknown"; }
    // The file system holding the home folder reports at least kMinimumFreeSpace free; false
    // when it cannot be asked.
    static bool hasPhoneFreeSpace();
    // Bytes an unprivileged writer may still use on the file system holding path; none when
    // it cannot be asked.
    static std::optional<std::uint64_t> freeSpaceAtPath(const std::string& path);
    // The temporary a download to `target` is written into before it replaces what is there:
    // ".<name>.csdownload" in the target's folder.
    static std::string downloadTemporaryPath(const std::string& target);
    // What a writer leaves free on a disk (5 MiB).
    static constexpr std::uint64_t kMinimumFreeSpace = 5ull * 1024 * 1024;

    // The service's two domain suffixes (each begins with a dot). Tests put them under
    // ".localhost", which resolves to loopback.
    static std::string publicDomainSuffix();
    static std::string internalDomainSuffix();
    static void setDomainSuffixes(std::string publicSuffix, std::string internalSuffix);

    // --- request bodies (UTF-8) ---
    static qx::Data
    constructHttpBodyFromPartInfos(const std::vector<std::shared_ptr<CSPartInfo>>& parts);
    static qx::Data constructHttpBodyForDeleteMultipleObjects(const std::vector<std::string>& keys,
                                                              bool quiet);
    static qx::Data constructHttpBodyForCreateBucketWithLocation(const std::string& location);
    static qx::Data
    constructHttpBodyForTriggerCallback(const std::optional<std::string>& callbackParam,
                                        const std::optional<std::string>& callbackVaribles);
    static qx::Data constructHttpBodyForImagePersist(const std::string& action,
                                                     const std::string& toBucket,
                                                     const std::string& toObjectKey);

    // --- media type ---
    // The type of the path's extension, or of the upload name's when the path has none;
    // "application/octet-stream" when there is none or the client's table has no row for it.
    static std::string detemineMimeTypeForFilePath(const std::optional<std::string>& filePath,
                                                   const std::optional<std::string>& uploadName);
};

// --- string extensions ---
// Without leading and trailing white space and line breaks.
std::string cs_trim(std::string_view text);
// False for none and for a text that trims to nothing.
bool cs_isNotEmpty(const std::optional<std::string>& text);
inline bool cs_isNotEmpty(std::string_view text) {
    return !cs_trim(text).empty();
}
inline bool cs_isNotEmpty(const std::string& text) {
    return cs_isNotEmpty(std::string_view(text));
}
inline bool cs_isNotEmpty(const char* text) {
    return text && cs_isNotEmpty(std::string_view(text));
}
// Whether a Content-Type names the media type `type` (lower case): compared without its
// parameters ("; charset=UTF-8"), white space and case. False for none.
bool cs_isMediaType(const std::optional<std::string>& contentType, std::string_view type);
// A header of a reply's recorded fields, its name compared without regard to case.
std::optional<std::string> cs_headerField(const qx::Dictionary& fields, std::string_view name);
// Receiver and component joined by exactly one added "/" unless the receiver ends with "/".
std::string cs_stringByAppendingPathComponentForURL(std::string_view base,
                                                    std::string_view component);
// The user's Documents folder.
std::string cs_documentDirectory();
// Only the 18 characters "!*'();:@&=+$,/?#[]" percent-encoded; everything else kept.
std::string cs_urlEncodedString(std::string_view text);
// Base64 of the map's compact JSON ("\/" written as "/"); "e30=" when it cannot be
// serialised; none for an absent map.
std::optional<std::string> cs_base64JsonString(const qx::Dictionary* dictionary);
// The number of rows of the media-type table (685).
std::size_t csMimeTableRowCount();
