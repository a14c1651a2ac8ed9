#pragma once
#include "platform/foundation/Data.h"

#include <cstdint>
#include <optional>
#include <string>

// The presigned address of a note picture in the object store, signed on its own with the
// picture signer's credentials, and the small helpers it uses.
class QXPictureAddress {
public:
    struct Config {
        std::string scheme = "https";
        std::string bucket = "vorlanejotpads"; // the note-picture bucket
        std::string endpointHost;              // the object store's host (and port)
        std::string accessKeyId;
        std::string accessKeySecret;
    };
    // From the environment: QX_OBJECTSTORE_HOST (default "127.0.0.1:9000"),
    // QX_PICTURE_BUCKET, QX_PICTURE_ACCESS_KEY_ID, QX_PICTURE_ACCESS_KEY_SECRET, and
    // QX_OBJECTSTORE_SCHEME (https unless set to http for a local store).
    static Config defaultConfig();

    // "<scheme>://<bucket>.<host>/<key>?Expires=..&CSAccessKeyId=..&Signature=.."; none for a
    // malformed key. The address expires `lifetime` seconds after `now`.
    static std::optional<std::string> imageURLWithKey(const std::string& key, const Config& config,
                                                      std::int64_t now,
                                                      std::int64_t lifetime = 180);
    static std::optional<std::string> imageURLWithKey(const std::string& key);

    // Base64 of HMAC-SHA1(text) keyed with the secret.
    static std::string calBase64Sha1WithData(const std::string& text, const std::string& secret);
    static std::string calBase64WithData(const qx::Data& digest);
    // "gif" for data starting "GIF87a"/"GIF89a", "png" for any other data of 7 bytes or more,
    // the empty text for shorter data.
    static std::string determineFileSuffixToData(const qx::Data& data);
};
