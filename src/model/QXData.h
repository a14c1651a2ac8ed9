#pragma once
#include "platform/foundation/Data.h"

#include <optional>
#include <string>
#include <string_view>

// The byte-data side of the same operations.
class QXData {
public:
    // The data cipher (AES-128-CBC, PKCS#7); none when the cipher fails.
    static std::optional<qx::Data> aes256_encrypt(const qx::Data& data);
    static std::optional<qx::Data> aes256_decrypt(const qx::Data& data);
    // As QXString::convertHexStrToData.
    static std::optional<qx::Data> dataWithHexString(std::string_view hexText);
    // Two lowercase hex digits per byte; none for no bytes.
    static std::optional<std::string> hexStringWithData(const qx::Data& data);
};
