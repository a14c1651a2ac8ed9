/*
 * Builds signed picture links that expire, and guesses a file suffix from image bytes. The short
 * overload takes its settings from the environment and the current time, then hands over to the
 * full one, which checks the key, signs the request text and assembles the address.
 */
#include "model/QXPictureAddress.h"

#include "model/QXDate.h"
#include "model/QXFileManager.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Encoding.h"
#include "platform/net/URL.h"

#include <cstdlib>

namespace {
std::string env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable set to empty text counts as unset.
    return v && *v ? v : fallback;
}

} // namespace

QXPictureAddress::Config QXPictureAddress::defaultConfig() {
    Config c;
    // Only the exact text "http" turns TLS off; "HTTP" or a typo gives https.
    c.scheme = env("QX_OBJECTSTORE_SCHEME", "https") == "http" ? "http" : "https";
    c.bucket = env("QX_PICTURE_BUCKET", "vorlanejotpads");
    c.endpointHost = env("QX_OBJECTSTORE_HOST", "127.0.0.1:9000");
    c.accessKeyId = env("QX_PICTURE_ACCESS_KEY_ID", "");
    c.accessKeySecret = env("QX_PICTURE_ACCESS_KEY_SECRET", "");
    return c;
}

std::optional<std::string> QXPictureAddress::imageURLWithKey(const std::string& key,
                                                             const Config& config, std::int64_t now,
                                                             std::int64_t lifetime) {
    // The key enters the address and the signed text without encoding, so it is checked first.
    if (!QXFileManager::isValidObjectKey(key)) return std::nullopt;
    const std::int64_t expires = now + lifetime;
    // The expiry signed here must equal the one in the query, or the signature will not match: now
    // 1000 and lifetime 600 put 1600 in both.
    const std::string toSign =
        "GET\n\n\n" + std::to_string(expires) + "\n/" + config.bucket + "/" + key;
    const std::string signature = calBase64Sha1WithData(toSign, config.accessKeySecret);
    // Base64 may contain "+", "/" and "=", which would be misread in a query unless encoded.
    return config.scheme + "://" + config.bucket + "." + config.endpointHost + "/" + key +
           "?Expires=" + std::to_string(expires) +
           "&CSAccessKeyId=" + qx::percentEncode(config.accessKeyId, "-._~") +
           "&Signature=" + qx::percentEncode(signature, "-._~");
}

std::optional<std::string> QXPictureAddress::imageURLWithKey(const std::string& key) {
    return imageURLWithKey(key, defaultConfig(), QXDate::nowSecondsTimeInterVal());
}

std::string QXPictureAddress::calBase64Sha1WithData(const std::string& text,
                                                    const std::string& secret) {
    // The 20-byte HMAC-SHA1 result becomes 28 Base64 characters.
    auto mac = qx::crypto::hmacSha1(secret, text);
    return qx::crypto::base64Encode(mac.data(), mac.size());
}

std::string QXPictureAddress::calBase64WithData(const qx::Data& digest) {
    return qx::crypto::base64Encode(digest);
}

std::string QXPictureAddress::determineFileSuffixToData(const qx::Data& data) {
    // Even a bare six-byte GIF header gives the empty text; from seven bytes on, whatever is not
    // GIF counts as png.
    if (data.size() < 7) return {};
    const std::string head(data.begin(), data.begin() + 6);
    if (head == "GIF87a" || head == "GIF89a") return "gif";
    return "png";
}
