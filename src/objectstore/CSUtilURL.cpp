// CSUtil: URL encoding, query and subresource strings, signing; the string extensions.
#include "objectstore/CSLog.h"
#include "objectstore/CSUtil.h"

#include "platform/crypto/Encoding.h"
#include "platform/foundation/AsciiCase.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Utf16.h"
#include "platform/net/URL.h"

#include <algorithm>
#include <array>

namespace {

// Turns parameter maps, paths and header values into the texts that URLs and signatures need. Both
// populate methods trim names and values and write an entry without a value as its bare name. They
// differ in that the subresource string keeps just the names of this table, unencoded and sorted,
// while the query string takes every entry, encoded, in map order. sign puts an access key before
// the HMAC of a text, and the free functions at the end are small string helpers. The tables are
// constants, so calls share no changeable state.
constexpr std::array<std::string_view, 40> kSubresources{"acl",
                                                         "uploads",
                                                         "location",
                                                         "cors",
                                                         "logging",
                                                         "website",
                                                         "referer",
                                                         "lifecycle",
                                                         "delete",
                                                         "append",
                                                         "tagging",
                                                         "objectMeta",
                                                         "uploadId",
                                                         "partNumber",
                                                         "security-token",
                                                         "position",
                                                         "img",
                                                         "style",
                                                         "styleName",
                                                         "replication",
                                                         "replicationProgress",
                                                         "replicationLocation",
                                                         "cname",
                                                         "bucketInfo",
                                                         "comp",
                                                         "qos",
                                                         "live",
                                                         "status",
                                                         "vod",
                                                         "startTime",
                                                         "endTime",
                                                         "symlink",
                                                         "x-cs-process",
                                                         "response-content-type",
                                                         "response-content-language",
                                                         "response-expires",
                                                         "response-cache-control",
                                                         "response-content-disposition",
                                                         "response-content-encoding",
                                                         "restore"};

constexpr char kHex[] = "0123456789ABCDEF";

// The text of a parameter value: strings as they are, numbers in their plain form.
std::string valueText(const qx::Value& v) {
    // Nil and null become an empty text, which the populate methods then write as a bare name with
    // no "=".
    if (v.isNilOrNull()) return {};
    return v.stringOr(v.description());
}

} // namespace

std::string CSUtil::encodeURL(std::string_view text) {
    // "/" is kept: the service would turn "%2F" back into it anyway.
    return qx::percentEncode(text, "-._~/");
}

bool CSUtil::isSubresource(std::string_view name) {
    // The match is exact and minds case: "uploadId" is found, "uploadid" is not. The array's size
    // is fixed at 40 and all 40 places are filled. Removing a name without lowering the size would
    // leave an empty entry, and the empty name would then count as a subresource.
    return std::find(kSubresources.begin(), kSubresources.end(), name) != kSubresources.end();
}

std::string CSUtil::populateSubresourceStringFromParameter(const qx::Dictionary& params) {
    std::vector<std::string> parts;
    for (const auto& [rawName, rawValue] : params) {
        // Trimming comes before the lookup, so " acl " is recognised and written as "acl".
        std::string name = cs_trim(rawName);
        if (!isSubresource(name)) continue;
        std::string value = cs_trim(valueText(rawValue));
        parts.push_back(value.empty() ? name : name + "=" + value);
    }
    // Sorting makes the result independent of the map's order. It compares whole texts byte by
    // byte: "partNumber=2" comes before "uploadId=X1", and "style=a" before "styleName=b" because
    // "=" is lower than "N".
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '&';
        out += p;
    }
    return out;
}

std::string CSUtil::populateQueryStringFromParameter(const qx::Dictionary& params) {
    std::string out;
    for (const auto& [rawName, rawValue] : params) {
        // Name and value are encoded separately, before "=" and "&" are added, so those characters
        // inside a value cannot split the query. The entry "prefix" with the value "a&b " gives
        // "prefix=a%26b".
        std::string name = encodeURL(cs_trim(rawName));
        std::string value = encodeURL(cs_trim(valueText(rawValue)));
        if (!out.empty()) out += '&';
        out += value.empty() ? name : name + "=" + value;
    }
    return out;
}

std::string CSUtil::sign(std::string_view text, const CSFederationToken& token) {
    // Hands over to the overload below, so both kinds of credentials give the same format.
    return sign(text, token.tAccessKey, token.tSecretKey);
}

std::string CSUtil::sign(std::string_view text, std::string_view accessKey,
                         std::string_view secretKey) {
    // The secret goes into the HMAC alone; the access key is the part that appears in the text.
    return "CS " + std::string(accessKey) + ":" + calBase64Sha1WithData(text, secretKey);
}

std::string CSUtil::getRelativePath(const std::string& path) {
    std::string home = qx::Paths::homeDirectory();
    // An empty home must leave here: find would match the empty text at the same position again
    // and again, and the loop would not end.
    if (home.empty()) return path;
    std::string out;
    std::size_t from = 0, at;
    // Drops each occurrence of the home path, not just a leading one, and copies the text between
    // them. With the home "/home/u", "/home/u/a/b" becomes "/a/b"; a path without it comes back
    // unchanged.
    while ((at = path.find(home, from)) != std::string::npos) {
        out.append(path, from, at - from);
        from = at + home.size();
    }
    out.append(path, from);
    return out;
}

std::string cs_trim(std::string_view text) {
    return qx::utf16::trimWhitespaceAndNewlines(text);
}

bool cs_isNotEmpty(const std::optional<std::string>& text) {
    return text && cs_isNotEmpty(std::string_view(*text));
}

bool cs_isMediaType(const std::optional<std::string>& contentType, std::string_view type) {
    if (!contentType) return false;
    const std::string_view text(*contentType);
    // Without a ";" find gives npos and substr keeps the whole text. " Text/XML ; charset=UTF-8"
    // is cut, trimmed and lower-cased to "text/xml". `type` is compared as given, hence the demand
    // for lower case.
    return qx::asciiLowercase(cs_trim(text.substr(0, text.find(';')))) == type;
}

std::optional<std::string> cs_headerField(const qx::Dictionary& fields, std::string_view name) {
    const std::string wanted = qx::asciiLowercase(name);
    // Every key is lower-cased for the comparison, so this is a scan and not a map lookup. A
    // matching key whose value is not a string is passed over and the search goes on.
    for (const auto& [key, value] : fields)
        if (qx::asciiLowercase(key) == wanted && value.string()) return *value.string();
    return std::nullopt;
}

std::string cs_stringByAppendingPathComponentForURL(std::string_view base,
                                                    std::string_view component) {
    std::string out(base);
    // "x" and "x/" joined with "y" both give "x/y", and an empty base gives "/y". A "/" at the
    // start of the component is kept.
    if (out.empty() || out.back() != '/') out += '/';
    out += component;
    return out;
}

std::string cs_documentDirectory() {
    return qx::Paths::documentsDirectory();
}

std::string cs_urlEncodedString(std::string_view text) {
    constexpr std::string_view reserved = "!*'();:@&=+$,/?#[]";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // "%" is not in the set, so "%41" passes through unchanged. Bytes of non-ASCII characters
        // are kept too, unlike in encodeURL.
        if (reserved.find(static_cast<char>(c)) == std::string_view::npos) {
            out += static_cast<char>(c);
            continue;
        }
        out += '%';
        // The high four bits give the first digit and the low four the second: "/" is 0x2F and
        // becomes "%2F".
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::optional<std::string> cs_base64JsonString(const qx::Dictionary* dictionary) {
    if (!dictionary) return std::nullopt;
    auto json = qx::Value(*dictionary).toJSON(false);
    if (!json) return std::string("e30=");
    // The serialiser never writes "\/", so the text needs no unescaping. The line goes through
    // the client's switch (off) rather than always to the console: callback texts can carry
    // what should not be logged.
    const std::string& text = *json;
    CSLogDebug("callback json - " + text);
    return qx::crypto::base64Encode(text);
}
