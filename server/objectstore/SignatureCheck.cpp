/*
 * Rebuilds the text a client signed and computes its signature, without judging the request
 * itself. canonicalResource filters and sorts the query, its result ends either form of string to
 * sign, and sign turns that string into the value the caller compares.
 */
#include "SignatureCheck.h"

#include "StoreCrypto.h"
#include "StoreText.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace qx::server::signature {

bool isSignedSubresource(const std::string& name) {
    // Matching is exact and case-sensitive. The anonymous check also uses this list, so a name
    // added here closes public reads that carry it. Keep the count equal to the names: a spare
    // slot would match an empty name.
    static constexpr std::array<std::string_view, 19> kNames = {
        "acl",        "uploadId",   "partNumber", "uploads",        "logging",
        "website",    "location",   "lifecycle",  "referer",        "cors",
        "delete",     "append",     "position",   "security-token", "x-cs-process",
        "sequential", "bucketInfo", "symlink",    "restore"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

std::string canonicalResource(const std::string& bucket, const std::string& key, bool hasKey,
                              const Pairs& query) {
    std::string resource = bucket.empty() ? "/" : "/" + bucket + "/";
    if (hasKey) resource += key;
    Pairs signedParams;
    for (const auto& p : query)
        if (isSignedSubresource(p.first)) signedParams.push_back(p);
    // Parameter order in the URL must not matter; repeated names keep their request order.
    std::stable_sort(signedParams.begin(), signedParams.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string sub;
    for (const auto& [name, value] : signedParams) {
        if (!sub.empty()) sub += '&';
        // For bucket b and key k, "uploadId=X&partNumber=2&foo=1" gives
        // "/b/k?partNumber=2&uploadId=X". A parameter without a value adds its name alone, with no
        // "=".
        sub += value.empty() ? name : name + "=" + value;
    }
    if (!sub.empty()) resource += "?" + sub;
    return resource;
}

std::string stringToSign(const std::string& method, const std::string& contentMd5,
                         const std::string& contentType, const std::string& date,
                         const Pairs& headers, const std::string& resource) {
    Pairs csHeaders;
    for (const auto& h : headers)
        if (text::startsWith(h.first, "x-cs-")) csHeaders.push_back(h);
    std::stable_sort(csHeaders.begin(), csHeaders.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // An absent Content-MD5 or Content-Type still takes its empty line, so the later fields keep
    // their places.
    std::string out = method + "\n" + contentMd5 + "\n" + contentType + "\n" + date + "\n";
    for (const auto& [name, value] : csHeaders)
        out += name + ":" + value + "\n";
    return out + resource;
}

std::string presignedStringToSign(const std::string& method, const std::string& expires,
                                  const std::string& resource) {
    return method + "\n\n\n" + expires + "\n" + resource;
}

std::string sign(const std::string& secret, const std::string& stringToSign) {
    return crypto::hmacSha1Base64(secret, stringToSign);
}

} // namespace qx::server::signature
